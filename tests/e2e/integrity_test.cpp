// Every reply reaches the caller it belongs to, whole: tills sharing the
// Integrador's folders, names planted ahead, stale replies, full file
// systems, replies of tens of megabytes, clock changes, and the host's own
// threads, forks and unloads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/parallel.h"

using namespace e2e;

namespace {

const std::string kBusy = "|08098|SAT em processamento. Tente novamente.||";
const std::string kFolderMessage =
    "Diret\xC3\xB3rios do Integrador n\xC3\xA3o est\xC3\xA3o presentes.\n\r"
    "Verifique se o Integrador est\xC3\xA1 devidamente instalado.";
// At 12:34:56.789 the first identifier drawn is 38186920.
const std::string kFrozen = "12:34:56.789";
const std::string kFirstId = "38186920";

std::string error_reply(const std::string& valor) {
    return "<Integrador><Erro><Codigo>1</Codigo><Valor>" + valor + "</Valor></Erro></Integrador>";
}

// A reply put into place whole, as the Integrador's replies arrive.
void post(const std::string& folder, const std::string& name, const std::string& bytes) {
    write_file(folder + "/." + name + ".part", bytes);
    ASSERT_EQ(::rename((folder + "/." + name + ".part").c_str(), (folder + "/" + name).c_str()), 0);
}

// A till whose program is the probe host.
class ProbeTill {
public:
    explicit ProbeTill(const std::string& ini_text) {
        place_program(VELMO_PROBE, dir_ / "velmo_probe");
        write_file(dir_ / "mfe.ini", ini_text);
    }
    const TempDir& dir() const { return dir_; }
    Result run_case(const std::vector<std::string>& options, const std::vector<std::string>& args,
                    double timeout_s = 60) const {
        std::vector<std::string> argv = {dir_ / "velmo_probe", "--lib", VELMO_LIB};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, timeout_s);
    }

private:
    TempDir dir_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A reply of about 1 KB to the request `id`, shaped like the Integrador's.
std::string sale_reply(uint32_t id) {
    std::string data(900, 'Q');
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/"[(k * 7 + id) % 54];
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Integrador>\n  <Identificador>\n    <Valor>" +
           std::to_string(id) + "</Valor>\n  </Identificador>\n  <IntegradorResposta>\n    <Codigo>AP</Codigo>\n"
           "    <Valor>Arquivo processado</Valor>\n  </IntegradorResposta>\n  <Resposta>\n    <retorno>" +
           "999|06000|0000|Emitido com sucesso|" + data + "</retorno>\n  </Resposta>\n</Integrador>\n";
}

// `count` replies to calls of other days, which answer no call and stay.
void stale_replies(const std::string& folder, int count) {
    std::mt19937 ids(20261216);
    for (int k = 0; k < count; ++k) {
        uint32_t id = ids() % 99999998 + 1;
        write_file(folder + "/stale-" + std::to_string(k) + ".xml", sale_reply(id));
    }
}

// The identifier in a request file's name ("ConsultarMFe38186920.xml").
std::string identifier_of(const std::string& request_name) {
    return request_name.substr(request_name.size() - 12, 8);
}

}  // namespace

// Someone who can write the input folder plants links under the names that
// the next requests will take. No request is ever written through one.
TEST(Integrity, ALinkPlantedAtTheNextRequestPathRedirectsNothing) {
    Folders f;
    std::string target = f.root / "root-owned";
    write_file(target, "keep");
    ::chmod(target.c_str(), 0600);
    ASSERT_EQ(::symlink(target.c_str(), (f.in + "/ConsultarMFe" + kFirstId + ".xml").c_str()), 0);
    Simulator sim(f.in, f.out);
    ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n"));
    Result r = till.run_case({"--freeze", kFrozen}, {"call", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "5|") << r.out;
    EXPECT_EQ(read_file(target), "keep");
}

// Tills whose calls fall in one millisecond draw one identifier: each still
// writes a request of its own and gets its own reply.
TEST(Integrity, TillsCallingInOneMillisecondEachGetTheirOwnReply) {
    Folders f;
    Simulator sim(f.in, f.out);
    ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n"));
    const int kTills = 3;
    std::vector<Result> results(kTills);
    std::vector<std::thread> tills;
    for (int k = 0; k < kTills; ++k)
        tills.emplace_back([&, k] { results[k] = till.run_case({"--freeze", kFrozen}, {"call", std::to_string(k + 1)}); });
    for (std::thread& t : tills) t.join();
    for (int k = 0; k < kTills; ++k) {
        EXPECT_EQ(results[k].status, 0) << results[k].err;
        EXPECT_EQ(results[k].out.substr(0, 2), std::to_string(k + 1) + "|") << "till " << k + 1 << ": " << results[k].out;
    }
    EXPECT_EQ(requests_in(f.in).size(), static_cast<std::size_t>(kTills));
}

// The same time of day recurs every day: yesterday's reply to the identifier
// drawn today answers nothing and stays.
TEST(Integrity, AStaleReplyCarryingTheDrawnIdentifierAnswersNothing) {
    Folders f;
    write_file(f.out + "/stale.xml", "<Integrador><Identificador><Valor>" + kFirstId +
                                         "</Valor></Identificador><Resposta><retorno>resposta de ontem"
                                         "</retorno></Resposta></Integrador>");
    Simulator sim(f.in, f.out);
    ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n"));
    Result r = till.run_case({"--freeze", kFrozen}, {"call", "5"});
    EXPECT_EQ(r.out.substr(0, 2), "5|") << r.out;
    EXPECT_EQ(read_file(f.out + "/stale.xml").find("resposta de ontem") != std::string::npos, true);
}

// A request that the file system cannot hold whole is not left behind cut
// short for the Integrador to read.
TEST(Integrity, ARequestThatDoesNotFitLeavesNothingInTheInputFolder) {
    Folders f;
    if (::mount("tmpfs", f.in.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small file system needs mount (root): " << std::strerror(errno);
    Till till(ini_for(f.in, f.out));
    std::string sale = f.root / "sale.xml";
    write_file(sale, "<CFe>" + std::string(200 * 1024, 'x') + "</CFe>");
    Result r = till.call("EnviarDadosVenda", {"i:1", "s:12345678", "f:" + sale});
    std::vector<std::string> left = requests_in(f.in);
    ::umount(f.in.c_str());
    EXPECT_EQ(r.out, kFolderMessage);
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left[0];
}

// Callers waiting side by side, in several processes, for one error reply:
// exactly one of them takes it.
TEST(Integrity, AReplyReadByManyCallersAnswersOnlyOne) {
    for (int round = 0; round < 3; ++round) {
        Folders f;
        Till till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:04\n"));
        const int kCallers = 4;
        std::vector<Result> results(kCallers);
        std::vector<std::thread> callers;
        for (int k = 0; k < kCallers; ++k)
            callers.emplace_back([&, k] { results[k] = till.call("ConsultarSAT", {"i:" + std::to_string(k + 1)}); });
        // Once every caller has written its request, all of them are waiting.
        for (int spins = 0; requests_in(f.in).size() < kCallers && spins < 30000; ++spins) ::usleep(1000);
        post(f.out, "erro.xml", error_reply("falha unica"));
        for (std::thread& t : callers) t.join();
        int taken = 0;
        for (const Result& r : results) {
            if (r.out == "falha unica")
                ++taken;
            else
                EXPECT_NE(r.out.find(kBusy), std::string::npos) << r.out;
        }
        EXPECT_EQ(taken, 1) << "round " << round;
    }
}

// Replies of ExtrairLogs run to tens of megabytes: longer than one text node
// may be by default. They answer whole, or (not well-formed) not at all.
TEST(Integrity, RepliesOfTensOfMegabytesAnswerWhole) {
    std::string line = "linha de log &amp; mais texto 0123456789\r\n";
    std::string read_line = "linha de log & mais texto 0123456789\n";
    std::string text, expected;
    while (text.size() < 11u * 1000 * 1000) text += line, expected += read_line;
    std::string cdata(20u * 1000 * 1000, 'b');
    for (std::size_t i = 77; i < cdata.size(); i += 78) cdata[i] = '\n';
    struct Case {
        const char* name;
        std::string valor;
        std::string answer;
    } cases[] = {
        {"11 MB of text with references and CR LF", text, expected},
        {"20 MB in a CDATA section", "<![CDATA[" + cdata + "]]>", cdata},
    };
    for (const Case& c : cases) {
        Folders f;
        Till till(ini_for(f.in, f.out));
        post(f.out, "logs.xml", error_reply(c.valor));
        Result r = till.call("ConsultarSAT", {"i:1"}, {}, 180);
        EXPECT_EQ(r.out.size(), c.answer.size()) << c.name;
        EXPECT_TRUE(r.out == c.answer) << c.name;
        EXPECT_TRUE(list_dir(f.out).empty()) << c.name;
        // Cut short, the same reply is no document: it answers nothing and stays.
        std::string whole = error_reply(c.valor);
        post(f.out, "cut.xml", whole.substr(0, whole.size() / 2));
        Result cut = till.call("ConsultarSAT", {"i:1"}, {}, 180);
        EXPECT_NE(cut.out.find(kBusy), std::string::npos) << c.name;
        EXPECT_EQ(list_dir(f.out).size(), 1u) << c.name;
    }
}

// A limit of zero has passed before the first pass: the error reply that
// stands in the folder is never taken, however often the call is made.
TEST(Integrity, AZeroLimitAnswersBusyEvenWithAnErrorReplyPresent) {
    Folders f;
    write_file(f.out + "/erro.xml", error_reply("nao deve ser lida"));
    Till till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:00\n"));
    Result r = till.call("ConsultarSAT", {"i:1"}, {"--repeat", "300"}, 300);
    std::vector<std::string> replies = lines_of(r.out);
    EXPECT_EQ(replies.size(), 300u);
    for (const std::string& reply : replies) ASSERT_EQ(reply, "000001" + kBusy);
    EXPECT_EQ(list_dir(f.out).size(), 1u);
}

// The clock set back an hour, or forward, during a call: the limit is the
// same number of seconds either way.
TEST(Integrity, AWallClockStepDuringACallLeavesTheLimitAsItWas) {
    {
        Folders f;
        ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:02\n"));
        Result r = till.run_case({"--step", "-3600"}, {"call", "5"}, 120);
        EXPECT_EQ(r.out, "000005" + kBusy) << "clock set back";
    }
    {
        Folders f;
        Simulator sim(f.in, f.out);
        ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n"));
        Result r = till.run_case({"--step", "3600"}, {"call", "5"});
        EXPECT_EQ(r.out.substr(0, 2), "5|") << "clock set forward: " << r.out;
    }
}

// A worker thread calls and ends; the till reads the text afterwards.
TEST(Integrity, TheReturnedTextOutlivesTheThreadThatGotIt) {
    Folders f;
    const std::string text = "erro devolvido a uma thread que ja terminou, texto longo";
    write_file(f.out + "/erro.xml", error_reply(text));
    ProbeTill till(ini_for(f.in, f.out));
    Result r = till.run_case({}, {"thread", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text);
}

// Unloaded, the library goes; loaded again, it reads mfe.ini again.
TEST(Integrity, UnloadAndReloadReadsTheSettingsAgain) {
    Folders f;
    std::string first = f.root / "first", second = f.root / "second";
    ::mkdir(first.c_str(), 0755);
    ::mkdir(second.c_str(), 0755);
    write_file(first + "/erro.xml", error_reply("primeira carga"));
    write_file(second + "/erro.xml", error_reply("segunda carga"));
    ProbeTill till(ini_for(f.in, first));
    write_file(till.dir() / "mfe.ini.next", ini_for(f.in, second));
    Result r = till.run_case({}, {"reload", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"primeira carga", "segunda carga", "unloaded"}));
}

// A fork while another thread is inside a call: the child's own calls run,
// also in a child that no fork handler has run for (a bare fork system
// call, or a host's own handler that calls before the library's would).
TEST(Integrity, AForkDuringACallLeavesTheChildFreeToCall) {
    for (const char* how : {"fork", "rawfork"}) {
        Folders f;
        ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:02\n"));
        Result r = till.run_case({}, {how, "1", f.in}, 120);
        EXPECT_EQ(r.status, 0) << how << ": " << r.err;
        std::vector<std::string> lines = lines_of(r.out);
        EXPECT_EQ(lines, (std::vector<std::string>{"child: 000002" + kBusy, "parent: 000001" + kBusy})) << how;
    }
}

// Tills in lockstep (every call of every till in one frozen millisecond)
// beside a thousand stale replies, against an Integrador that takes each
// request away as it reads it and replies 20 ms later: a request's name
// is free again while its caller still waits, and each till still gets
// only its own replies.
TEST(Integrity, LockstepTillsBesideStaleRepliesGetOnlyTheirOwnReplies) {
    Folders f;
    stale_replies(f.out, 1000);
    Simulator sim(f.in, f.out, "reply", {"--consume", "--delay", "20"});
    ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n"));
    const int kTills = 3, kCalls = 30;
    std::vector<Result> results(kTills);
    parallel_for(kTills, [&](std::size_t k) {
        results[k] = till.run_case({"--freeze", kFrozen, "--repeat", std::to_string(kCalls)},
                                   {"call", std::to_string(k + 1)}, 300);
    });
    int crossed = 0, unanswered = 0;
    for (int k = 0; k < kTills; ++k) {
        std::vector<std::string> replies = lines_of(results[k].out);
        EXPECT_EQ(replies.size(), static_cast<std::size_t>(kCalls)) << results[k].err;
        for (const std::string& reply : replies) {
            if (reply.find(kBusy) != std::string::npos)
                ++unanswered;
            else if (reply.rfind(std::to_string(k + 1) + "|ConsultarMFe|", 0) != 0)
                ++crossed;
        }
    }
    EXPECT_EQ(crossed, 0) << "of " << kTills * kCalls << " calls";
    EXPECT_EQ(unanswered, 0) << "of " << kTills * kCalls << " calls";
    EXPECT_EQ(list_dir(f.out).size(), 1000u) << "every reply answered its own call, the stale ones none";
}

// A call of another operation in the same millisecond, in another till,
// waits on an identifier of its own: each gets its own reply, and the
// certificate call, which writes no request, takes nobody's.
TEST(Integrity, CallsOfTwoOperationsInOneMillisecondKeepTheirReplies) {
    struct Case {
        const char* name;
        std::vector<std::string> invoke;
        std::string answer;  // what the second call answers, from its start
    } cases[] = {
        {"ConsultarStatusOperacional", {"invoke", "ConsultarStatusOperacional", "i:2", "s:12345678"},
         "2|ConsultarStatusOperacional|"},
        {"ComunicarCertificadoICPBRASIL", {"invoke", "ComunicarCertificadoICPBRASIL", "i:2", "s:12345678", "s:cert"},
         "000002|05098|"},
    };
    const int kRounds = 8;
    for (const Case& c : cases) {
        std::vector<Result> sale(kRounds), other(kRounds);
        parallel_for(kRounds, [&](std::size_t round) {
            Folders f;
            // Replies come once both calls wait, so that either may read both.
            Simulator sim(f.in, f.out, "reply", {"--delay", "300"});
            ProbeTill till(ini_for(f.in, f.out, "",
                                   "T_CONSULTAR_SAT=00:30\nT_CONSULTAR_STATUS_OPERACIONAL=00:30\n"
                                   "T_COMUNICAR_CERTIFICADO_ICPBRASIL=00:02\n"));
            std::thread first([&] { sale[round] = till.run_case({"--freeze", kFrozen}, {"call", "1"}); });
            other[round] = till.run_case({"--freeze", kFrozen}, c.invoke);
            first.join();
        }, 4);
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(sale[round].out.substr(0, 15), "1|ConsultarMFe|")
                << c.name << ", round " << round << ", status " << sale[round].status << ": " << sale[round].err;
            EXPECT_EQ(other[round].out.substr(0, c.answer.size()), c.answer)
                << c.name << ", round " << round << ", status " << other[round].status << ": " << other[round].err;
        }
    }
}

// More than sixteen calls in one millisecond: each draws past the
// identifiers of the requests before it and answers busy under its own,
// one thread calling back to back or two hundred threads at one instant
// with the call lock off. None is told that the folders are missing.
TEST(Integrity, ABurstOfCallsInOneMillisecondGivesEachItsOwnIdentifier) {
    struct Case {
        const char* name;
        std::string more_default;
        std::vector<std::string> options, args;
        std::size_t calls;
    } cases[] = {
        {"back to back", "", {"--freeze", kFrozen, "--repeat", "40"}, {"call", "1"}, 40},
        {"threads, lock off", "LIB_LOCK=false\n", {"--freeze", kFrozen}, {"threads", "200", "1"}, 200},
    };
    for (const Case& c : cases) {
        Folders f;
        ProbeTill till(ini_for(f.in, f.out, c.more_default, "T_CONSULTAR_SAT=00:00\n"));
        Result r = till.run_case(c.options, c.args, 300);
        std::vector<std::string> replies = lines_of(r.out);
        ASSERT_EQ(replies.size(), c.calls) << c.name << ": " << r.err;
        for (std::size_t k = 0; k < replies.size(); ++k)
            EXPECT_EQ(replies[k].substr(6), kBusy) << c.name << ", call " << k;
        EXPECT_EQ(requests_in(f.in).size(), c.calls) << c.name;
    }
}

// Stale replies carrying each identifier that the certificate call's
// millisecond draws first: it passes over all of them, waits on one that no
// reply carries and answers busy; every stale reply stays.
TEST(Integrity, TheCertificateCallPassesOverStaleRepliesOfAllItsFirstDraws) {
    Folders f;
    ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:00\nT_COMUNICAR_CERTIFICADO_ICPBRASIL=00:01\n"));
    // The first 20 identifiers of the millisecond, as 20 calls in it take them.
    const int kDraws = 20;
    Result burst = till.run_case({"--freeze", kFrozen, "--repeat", std::to_string(kDraws)}, {"call", "1"});
    std::vector<std::string> requests = requests_in(f.in);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(kDraws)) << burst.err;
    for (const std::string& name : requests) {
        ::unlink((f.in + "/" + name).c_str());
        post(f.out, "stale-" + identifier_of(name) + ".xml", sale_reply(std::stoul(identifier_of(name))));
    }
    Result r = till.run_case({"--freeze", kFrozen},
                             {"invoke", "ComunicarCertificadoICPBRASIL", "i:3", "s:12345678", "s:cert"});
    EXPECT_EQ(r.out, "000003|05098|SAT em processamento. Tente novamente.||");
    EXPECT_EQ(list_dir(f.out).size(), static_cast<std::size_t>(kDraws));
}

// A caller killed while it waits leaves nothing that holds its identifier:
// once the Integrador has taken its request, a call in the same millisecond
// draws that identifier again.
TEST(Integrity, ACallerKilledDuringItsCallHoldsNoIdentifier) {
    Folders f;
    ProbeTill waiting(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n"));
    Result killed = waiting.run_case({"--freeze", kFrozen}, {"killed", "1", f.in});
    EXPECT_EQ(killed.status, -1) << killed.err;
    std::vector<std::string> left = requests_in(f.in);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(identifier_of(left[0]), kFirstId);
    ::unlink((f.in + "/" + left[0]).c_str());
    ProbeTill next(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:00\n"));
    Result r = next.run_case({"--freeze", kFrozen}, {"call", "2"});
    EXPECT_EQ(r.out, "000002" + kBusy);
    EXPECT_EQ(requests_in(f.in), std::vector<std::string>{"ConsultarMFe" + kFirstId + ".xml"});
}
