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
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/harness.h"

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
    EXPECT_EQ(list_dir(f.in).size(), static_cast<std::size_t>(kTills));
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
    std::vector<std::string> left = list_dir(f.in);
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
        for (int spins = 0; list_dir(f.in).size() < kCallers && spins < 30000; ++spins) ::usleep(1000);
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

// A fork while another thread is inside a call: the child's own calls run.
TEST(Integrity, AForkDuringACallLeavesTheChildFreeToCall) {
    Folders f;
    ProbeTill till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:02\n"));
    Result r = till.run_case({}, {"fork", "1", f.in}, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = lines_of(r.out);
    EXPECT_EQ(lines, (std::vector<std::string>{"child: 000002" + kBusy, "parent: 000001" + kBusy}));
}
