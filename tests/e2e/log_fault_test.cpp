// The fixed debug log under attack and out of reach: a symbolic link planted
// at its path, a folder, a FIFO or a file the till's user cannot write stand
// there; no reply changes, no call blocks, nothing is written through the
// link. And no activation code reaches the log. These tests put the shared
// log aside while they run and back as it was afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "e2e/robust.h"

using namespace e2e;

namespace {

// Moves the debug log aside for the life of the object and puts it back,
// removing whatever the test left at its path.
class LogAside {
public:
    LogAside() : aside_(std::string(kDebugLog) + ".aside-" + std::to_string(::getpid())) {
        had_ = ::rename(kDebugLog, aside_.c_str()) == 0;
    }
    ~LogAside() {
        if (::unlink(kDebugLog) != 0) ::rmdir(kDebugLog);
        if (had_) ::rename(aside_.c_str(), kDebugLog);
    }
    LogAside(const LogAside&) = delete;
    LogAside& operator=(const LogAside&) = delete;

private:
    std::string aside_;
    bool had_ = false;
};

const std::string kDebugOn = "DEBUG=true\n";
const std::string kZeroCertificate = "T_COMUNICAR_CERTIFICADO_ICPBRASIL=00:00\n";
const std::string kCertificateBusy = "000005|05098|SAT em processamento. Tente novamente.||";

}  // namespace

TEST(DebugLogFaults, ALinkPlantedAtTheLogPathLeavesItsTargetUntouched) {
    Folders f;
    Simulator sim(f.in, f.out);
    Till till(ini_for(f.in, f.out, kDebugOn, kZeroCertificate));
    const std::string target = f.root / "alvo.txt", missing = f.root / "nao-existe.txt";
    write_file(target, "conteudo original\n");
    LogAside aside;
    for (const std::string& to : {target, missing}) {
        SCOPED_TRACE(to);
        ASSERT_EQ(::symlink(to.c_str(), kDebugLog), 0);
        Result r = till.call("ConsultarSAT", {"i:5"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, sim_reply(5, "ConsultarMFe"));
        EXPECT_EQ(till.call("ComunicarCertificadoICPBRASIL", {"i:5", "s:c", "s:x"}).out, kCertificateBusy);
        struct stat st;
        ASSERT_EQ(::lstat(kDebugLog, &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        ::unlink(kDebugLog);
    }
    EXPECT_EQ(read_file(target), "conteudo original\n");
    EXPECT_NE(::access(missing.c_str(), F_OK), 0) << "nothing was created through the link";
}

namespace {

struct Unwritable {
    const char* name;
    bool unprivileged;  // the till's user is not the log's owner
    void (*make)(int& held);
};
const Unwritable kUnwritable[] = {
    {"Folder", false, [](int&) { ::mkdir(kDebugLog, 0755); }},
    {"FifoWithoutAReader", false, [](int&) { ::mkfifo(kDebugLog, 0666); }},
    {"FifoWhoseReaderNeverReads", false,
     [](int& held) {
         ::mkfifo(kDebugLog, 0666);
         held = ::open(kDebugLog, O_RDONLY | O_NONBLOCK);
     }},
    {"FileTheTillsUserCannotWrite", true,
     [](int&) {
         write_file(kDebugLog, "");
         ::chmod(kDebugLog, 0444);
     }},
};

}  // namespace

TEST(DebugLogFaults, ALogThatCannotBeWrittenChangesNoReply) {
    Folders f;
    open_up(f.root.path());
    open_up(f.in, true);
    open_up(f.out, true);
    Simulator sim(f.in, f.out);
    Station station(ini_for(f.in, f.out, kDebugOn, kZeroCertificate));
    LogAside aside;
    for (const Unwritable& u : kUnwritable) {
        SCOPED_TRACE(u.name);
        int held = -1;
        u.make(held);
        station.unprivileged = u.unprivileged;
        if (u.unprivileged && !running_as_root()) {
            ASSERT_NE(::access(kDebugLog, W_OK), 0);
        }
        Result r = station.host("ConsultarSAT", {"i:5"}, {}, 30);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, sim_reply(5, "ConsultarMFe"));
        EXPECT_EQ(station.host("ComunicarCertificadoICPBRASIL", {"i:5", "null", "null"}, {}, 30).out, kCertificateBusy);
        if (held >= 0) ::close(held);
        if (::unlink(kDebugLog) != 0) ::rmdir(kDebugLog);
    }
}

// Every export with activation codes of its own in every code argument,
// debug on: the log shows the code mask and none of the codes, whatever they
// hold (a field separator, a line feed, markup, a long text).
TEST(DebugLogFaults, NoActivationCodeReachesTheLog) {
    Folders f;
    Simulator sim(f.in, f.out);
    Station station(ini_for(f.in, f.out, kDebugOn, kZeroCertificate));
    Result table = station.load({"--exports"});
    std::vector<std::string> codes;
    std::string script;
    std::istringstream rows(table.out);
    int n = 0;
    for (std::string name, method, sig; rows >> name >> method >> sig;) {
        std::string line = name;
        for (char s : sig) {
            if (s == 'n') line += " i:" + std::to_string(++n);
            else if (s == 'i') line += " i:1";
            else if (s == 't') line += " x:" + hex("texto comum");
            else {
                static const char* const shapes[] = {"K%d-ativacao", "K%d|com|barras", "K%d\nem duas linhas",
                                                     "K%d<&]]>", "K%d-longo-"};
                char buf[64];
                std::snprintf(buf, sizeof buf, shapes[codes.size() % 5], static_cast<int>(codes.size()));
                std::string code = buf;
                if (codes.size() % 5 == 4) code += std::string(1000, 'L');
                codes.push_back(code);
                line += " x:" + hex(code);
            }
        }
        script += line + "\n";
    }
    ASSERT_GE(codes.size(), 18u);
    write_file(station.path("calls.txt"), script);
    std::size_t from = file_size(kDebugLog);
    Result r = station.load({"--script", station.path("calls.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string log = read_file(kDebugLog).substr(from);
    ASSERT_NE(log.find("XML_ConsultarSAT: "), std::string::npos) << "debug is on";
    for (const std::string& code : codes) EXPECT_EQ(log.find(code), std::string::npos) << code;
}
