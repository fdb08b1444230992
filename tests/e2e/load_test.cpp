// Many calls at once, through the built library in velmo_load processes
// against the simulated Integrador, whose reply carries the session number of
// the request it answers: each call must get its own reply, the call lock
// must never stay taken, and descriptors and heap must not grow with the
// number of calls.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "e2e/robust.h"

using namespace e2e;

namespace {

// The key=value figures and the "wrong ..." lines that velmo_load prints.
struct LoadRun {
    std::map<std::string, std::string> figures;
    std::vector<int64_t> wrong_sessions;
    std::vector<std::string> wrong_replies;
    long number(const std::string& key) const {
        auto it = figures.find(key);
        return it == figures.end() ? -1 : std::atol(it->second.c_str());
    }
};

LoadRun parse(const Result& r) {
    LoadRun run;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "wrong") {
            int64_t session;
            words >> session;
            std::string export_name, reply;
            words >> export_name >> reply;
            run.wrong_sessions.push_back(session);
            run.wrong_replies.push_back(unhex(reply));
            continue;
        }
        for (words.seekg(0); words >> word;)
            if (std::size_t eq = word.find('='); eq != std::string::npos) run.figures[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return run;
}

// Every writing operation's limit set to `limit`; the certificate call's to `certificate`.
std::string limits(const std::string& limit, const std::string& certificate = "00:02") {
    std::string s = "T_COMUNICAR_CERTIFICADO_ICPBRASIL=" + certificate + "\n";
    for (const char* key : {"T_ATIVAR_SAT", "T_ENVIAR_DADOS_VENDA", "T_CANCELAR_ULTIMA_VENDA", "T_CONSULTAR_SAT",
                            "T_TESTE_FIM_A_FIM", "T_CONSULTAR_STATUS_OPERACIONAL", "T_CONSULTAR_NUMERO_SESSAO",
                            "T_CONFIGURAR_INTERFACE_DE_REDE", "T_ASSOCIAR_ASSINATURA", "T_ATUALIZAR_SOFTWARE_SAT",
                            "T_EXTRAIR_LOGS", "T_BLOQUEAR_SAT", "T_DESBLOQUEAR_SAT", "T_TROCAR_CODIGO_DE_ATIVACAO"})
        s += std::string(key) + "=" + limit + "\n";
    return s;
}

void report(const char* what, const Result& r) { std::cout << what << ":\n" << r.out << std::flush; }

}  // namespace

// Serialisation on: eight threads queue behind one call that holds the lock
// for three seconds, then make 500 calls each. Every thread's first call
// waits for the lock longer than its own two-second limit and must still get
// its reply, which it can only when the limit counts from taking the lock.
// One thread reads some of its replies only a while after its call
// returned, as a host thread that is busy elsewhere does; other threads'
// calls run meanwhile and must leave its text alone.
TEST(Load, EightThreadsOfMixedCallsInOneProcessEachGetTheirOwnReply) {
    Folders f;
    Simulator sim(f.in, f.out, "reply", {"--consume"});
    Station station(ini_for(f.in, f.out, "", limits("00:02", "00:03")));
    Result r = station.load(
        {"--threads", "8", "--calls", "500", "--lead", "ComunicarCertificadoICPBRASIL", "--slow-reader"}, 600);
    report("one process", r);
    ASSERT_EQ(r.status, 0) << r.err;  // a deadlock ends in the harness's timeout
    LoadRun run = parse(r);
    EXPECT_EQ(run.number("calls"), 8 * 500 + 1);
    EXPECT_EQ(run.number("right"), run.number("calls"));
    EXPECT_EQ(run.number("wrong"), 0);
    EXPECT_EQ(run.figures["lock"], "free");
    EXPECT_EQ(unhex(run.figures["lead"]), "999999|05098|SAT em processamento. Tente novamente.||");
    EXPECT_GT(run.number("min_first_call_ms"), 2000);
    EXPECT_EQ(run.number("fds_after"), run.number("fds_before"));
}

// Four processes with a lock of their own each, two threads each, on the
// same folders. A reply may go astray only where two requests carry the same
// identifier, which two draws in the same millisecond give; at this rate of
// calls that happens often. The simulator's journal tells whose request
// content it answered: a call that got another session's reply shared its
// identifier with that call; a call left with its busy reply either had its
// request replaced before the simulator read it (the same file name, so the
// same identifier), or lost its reply to a call that shares its identifier.
TEST(Load, SeveralProcessesSharingTheFoldersLoseAndCrossNoReply) {
    Folders f;
    const std::string journal = f.root / "journal.txt";
    Simulator sim(f.in, f.out, "reply", {"--consume", "--journal", journal});
    Station station(ini_for(f.in, f.out, "", limits("00:02")));
    const int processes = 4;
    std::vector<std::future<Result>> running;
    for (int p = 0; p < processes; ++p)
        running.push_back(std::async(std::launch::async, [&station, p] {
            return station.load({"--threads", "2", "--calls", "75", "--session-base", std::to_string((p + 1) * 100000)},
                                600);
        }));
    std::vector<int64_t> wrong;
    std::vector<std::string> wrong_replies;
    long calls = 0, right = 0;
    for (auto& run_result : running) {
        Result r = run_result.get();
        report("process", r);
        ASSERT_EQ(r.status, 0) << r.err;
        LoadRun run = parse(r);
        EXPECT_EQ(run.figures["lock"], "free");
        calls += run.number("calls");
        right += run.number("right");
        wrong.insert(wrong.end(), run.wrong_sessions.begin(), run.wrong_sessions.end());
        wrong_replies.insert(wrong_replies.end(), run.wrong_replies.begin(), run.wrong_replies.end());
    }
    EXPECT_EQ(calls, processes * (2 * 75 + 1));
    EXPECT_EQ(right + static_cast<long>(wrong.size()), calls);
    EXPECT_TRUE(requests_in(f.in).empty()) << "the simulator read every request";

    // The identifier of each session whose request content the simulator answered.
    std::map<std::string, std::string> answered;
    std::istringstream lines(read_file(journal));
    for (std::string name, session; lines >> name >> session;) answered[session] = name.substr(name.size() - 12, 8);
    std::set<std::string> taken;  // sessions whose reply another call took
    std::size_t crossed = 0, busy = 0;
    for (std::size_t k = 0; k < wrong.size(); ++k) {
        const std::string& reply = wrong_replies[k];
        if (reply.find("|Resposta do Integrador simulado") == std::string::npos) continue;
        const std::string mine = std::to_string(wrong[k]), theirs = reply.substr(0, reply.find('|'));
        taken.insert(theirs);
        ++crossed;
        ASSERT_TRUE(answered.count(theirs)) << reply;
        // Where this call's own request was read, its identifier is the one of the reply it took.
        if (answered.count(mine)) {
            EXPECT_EQ(answered[mine], answered[theirs]) << "session " << mine << " took " << reply;
        }
    }
    for (std::size_t k = 0; k < wrong.size(); ++k) {
        const std::string session = std::to_string(wrong[k]);
        if (wrong_replies[k].find("|Resposta do Integrador simulado") != std::string::npos) continue;
        ++busy;
        EXPECT_TRUE(!answered.count(session) || taken.count(session))
            << "session " << session << ": its request was answered, yet no call got the reply";
    }
    std::cout << "calls=" << calls << " right=" << right << " crossed=" << crossed << " busy=" << busy
              << " replies_left=" << list_dir(f.out).size() << "\n";
}

// Ten thousand calls in one process: descriptors stay as they were and the
// heap in use does not grow with the calls (a leak of a few bytes a call
// would show); resident memory is printed.
TEST(Load, TenThousandCallsLeaveDescriptorsAndHeapFlat) {
    Folders f;
    Simulator sim(f.in, f.out, "reply", {"--consume"});
    Station station(ini_for(f.in, f.out, "", limits("00:05")));
    Result r = station.load({"--threads", "1", "--calls", "10000", "--warmup", "200"}, 900);
    report("ten thousand calls", r);
    ASSERT_EQ(r.status, 0) << r.err;
    LoadRun run = parse(r);
    EXPECT_EQ(run.number("right"), 10000 + 200 + 1);
    EXPECT_EQ(run.number("fds_after"), run.number("fds_before"));
    EXPECT_EQ(run.number("fds_before"), run.number("fds_start"));
    EXPECT_LT(run.number("heap_after") - run.number("heap_before"), 16 * 1024);
}
