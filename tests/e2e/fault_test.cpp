// Faults around a call, through the built library as a till loads it: every
// entry of the output folder that is no reply document sits beside the reply
// that answers the call, and the call still gets that reply; a settings file
// that cannot be read leaves the compiled-in settings standing, and neither
// ever blocks or ends the host.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "e2e/robust.h"

using namespace e2e;

namespace {

// A document that would answer any call if its reader were lenient.
std::string erro(const std::string& prolog = "") {
    return prolog + "<Integrador><Erro><Codigo>1</Codigo><Valor>" + kMustNotAnswer + "</Valor></Erro></Integrador>";
}

// Billion laughs: ten levels of ten references each.
std::string entity_levels() {
    std::string decls = "<!ENTITY l0 \"" + std::string(kMustNotAnswer) + "\">";
    for (int level = 1; level <= 9; ++level) {
        decls += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int k = 0; k < 10; ++k) decls += "&l" + std::to_string(level - 1) + ";";
        decls += "\">";
    }
    return decls;
}

// Text in UTF-16 (little-endian, with its byte-order mark).
std::string utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out.append({c, '\0'});
    return out;
}

std::string garbage(std::size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 23);
    return out;
}

// What a test keeps open while the call runs (a FIFO's writer, a lock).
struct Held {
    int fd = -1;
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
};

struct BadEntry {
    const char* name;
    const char* entry;  // its name in the output folder
    void (*make)(const std::string& path, Held& held);
};

void write_entry(const std::string& path, const std::string& bytes) { write_file(path, bytes); }

// A local file that an external entity names, beside the test's output
// folder; its content must never reach a reply.
const char* const kSecret = "SEGREDO-LOCAL-7f3a";
std::string secret_beside(const std::string& entry) {
    std::string out = entry.substr(0, entry.rfind('/'));
    return out.substr(0, out.rfind('/')) + "/secreto.txt";
}

const BadEntry kBadEntries[] = {
    {"Folder", "x.xml", [](const std::string& p, Held&) { ::mkdir(p.c_str(), 0755); }},
    {"DanglingLink", "d.xml", [](const std::string& p, Held&) { (void)::symlink("/nonexistent/velmo", p.c_str()); }},
    {"Fifo", "p.xml", [](const std::string& p, Held&) { ::mkfifo(p.c_str(), 0644); }},
    {"FifoWithAWriterThatNeverWrites", "w.xml",
     [](const std::string& p, Held& h) {
         ::mkfifo(p.c_str(), 0644);
         h.fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK);
     }},
    {"LinkToDevZero", "z.xml", [](const std::string& p, Held&) { (void)::symlink("/dev/zero", p.c_str()); }},
    {"NotWellFormed", "nwf.xml",
     [](const std::string& p, Held&) { write_entry(p, "<Integrador><Erro><Valor>" + std::string(kMustNotAnswer) + "</Erro></Valor></Integrador>"); }},
    {"Truncated", "cut.xml", [](const std::string& p, Held&) { write_entry(p, erro().substr(0, erro().size() - 3)); }},
    {"Empty", "empty.xml", [](const std::string& p, Held&) { write_entry(p, ""); }},
    {"BinaryGarbage", "bin.xml",
     [](const std::string& p, Held&) { write_entry(p, garbage(4096, 7) + erro() + garbage(4096, 8)); }},
    {"NestedDeeperThanTheParserAllows", "deep.xml",
     [](const std::string& p, Held&) {
         std::string doc = erro();
         std::string deep;
         for (int k = 0; k < 10000; ++k) deep += "<a>";
         for (int k = 0; k < 10000; ++k) deep += "</a>";
         doc.insert(doc.rfind("</Integrador>"), deep);
         write_entry(p, doc);
     }},
    {"EntityExpansionBombInText", "bomb.xml",
     [](const std::string& p, Held&) {
         write_entry(p, "<?xml version=\"1.0\"?><!DOCTYPE Integrador [" + entity_levels() +
                            "]><Integrador><Erro><Valor>&l9;</Valor></Erro></Integrador>");
     }},
    {"EntityExpansionBombInAnAttribute", "bomba.xml",
     [](const std::string& p, Held&) {
         write_entry(p, "<?xml version=\"1.0\"?><!DOCTYPE Integrador [" + entity_levels() +
                            "]><Integrador a=\"&l9;\"><Erro><Valor>&l9;</Valor></Erro></Integrador>");
     }},
    {"ExternalEntityNamingALocalFile", "xxe.xml",
     [](const std::string& p, Held&) {
         write_entry(secret_beside(p), kSecret);
         write_entry(p, "<?xml version=\"1.0\"?><!DOCTYPE Integrador [<!ENTITY s SYSTEM \"file://" + secret_beside(p) +
                            "\">]><Integrador><Erro><Valor>&s;</Valor></Erro></Integrador>");
     }},
    {"ExternalDtdNamingALocalFile", "dtd.xml",
     [](const std::string& p, Held&) {
         write_entry(secret_beside(p), std::string("<!ENTITY s \"") + kSecret + "\">");
         write_entry(p, "<?xml version=\"1.0\"?><!DOCTYPE Integrador SYSTEM \"file://" + secret_beside(p) +
                            "\"><Integrador><Erro><Valor>&s;</Valor></Erro></Integrador>");
     }},
    {"DeclaredWindows1252", "cp1252.xml",
     [](const std::string& p, Held&) { write_entry(p, erro("<?xml version=\"1.0\" encoding=\"windows-1252\"?>")); }},
    {"DeclaredUtf16", "u16.xml",
     [](const std::string& p, Held&) { write_entry(p, utf16(erro("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"))); }},
    {"DeclaredUsAscii", "ascii.xml",
     [](const std::string& p, Held&) { write_entry(p, erro("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>")); }},
    {"DeclaredUnknownEncoding", "enc.xml",
     [](const std::string& p, Held&) { write_entry(p, erro("<?xml version=\"1.0\" encoding=\"x-velmo-nada\"?>")); }},
    // Bytes that the declared encoding cannot convert: the XML library
    // reports such errors outside any parser's options.
    {"BytesTheDeclaredEncodingCannotConvert", "conv.xml",
     [](const std::string& p, Held&) {
         write_entry(p, "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Integrador><Erro><Valor>\x81\x8d" +
                            std::string(kMustNotAnswer) + "</Valor></Erro></Integrador>");
     }},
    {"Utf16WithALoneSurrogate", "surr.xml",
     [](const std::string& p, Held&) { write_entry(p, utf16(erro()) + std::string("\x00\xd8\x41\x00", 4)); }},
};

class BadOutputEntry : public ::testing::TestWithParam<BadEntry> {};

}  // namespace

// The bad entry stays, nothing of it reaches the reply, and the call gets the
// simulator's reply well inside its limit (a pass stuck on the entry would
// end in the busy reply).
TEST_P(BadOutputEntry, LeavesTheValidReplyBesideItAnswering) {
    const BadEntry& bad = GetParam();
    Folders f;
    Held held;
    std::string entry = f.out + "/" + bad.entry;
    bad.make(entry, held);
    Simulator sim(f.in, f.out);
    Till till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n"));
    Result r = till.call("ConsultarSAT", {"i:4242"}, {}, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sim_reply(4242, "ConsultarMFe"));
    // Nothing in the host's standard error but the host program's own report.
    EXPECT_EQ(r.err, "removed=4 fpe=kept\n");
    EXPECT_EQ(r.out.find(kSecret), std::string::npos);
    struct stat st;
    EXPECT_EQ(::lstat(entry.c_str(), &st), 0) << "the entry is left where it was";
}

INSTANTIATE_TEST_SUITE_P(Faults, BadOutputEntry, ::testing::ValuesIn(kBadEntries),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The test plays the Integrador: a ConsultarSAT call runs while the test
// answers its request with the reply file of the fault.
class PlayedIntegrador : public ::testing::Test {
protected:
    void SetUp() override {
        call = start_call(station, "ConsultarSAT", {"i:77"});
        std::vector<std::string> seen;
        ASSERT_TRUE(wait_for_request(f.in, seen, req));
    }
    Folders f;
    Station station{ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n")};
    PendingCall call;
    Request req;
};

}  // namespace

// A reply file that another process (this one) holds under an exclusive lock.
TEST_F(PlayedIntegrador, AReplyHeldUnderAnExclusiveLockIsReadOnlyAfterItsRelease) {
    int fd = ::open((f.out + "/held.xml").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::string doc = reply_document(req.identifier, "retida ate a liberacao");
    ASSERT_EQ(::write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    // Complete and in place, but locked: it must not answer yet.
    EXPECT_EQ(call.result.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    ::close(fd);
    Result r = call.get();
    EXPECT_EQ(r.out, "retida ate a liberacao");
    EXPECT_TRUE(list_dir(f.out).empty());
}

TEST_F(PlayedIntegrador, AReplyWrittenInPiecesAnswersOnceWhole) {
    const std::string retorno = "77|resposta escrita aos pedacos|" + std::string(2000, 'p') + "|fim";
    std::string doc = reply_document(req.identifier, retorno);
    int fd = ::open((f.out + "/pieces.xml").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Cut inside the Retorno text too: no prefix may answer with part of it.
    const std::size_t pieces = 8, step = doc.size() / pieces + 1;
    for (std::size_t at = 0; at < doc.size(); at += step) {
        std::size_t n = std::min(step, doc.size() - at);
        ASSERT_EQ(::write(fd, doc.data() + at, n), static_cast<ssize_t>(n));
        if (at + n < doc.size()) {
            EXPECT_EQ(call.result.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
        }
    }
    ::close(fd);
    EXPECT_EQ(call.get().out, retorno);
}

TEST_F(PlayedIntegrador, AnExternalEntityInTheCallsOwnReplyNeverReachesTheAnswer) {
    const std::string secret = f.root / "secreto.txt";
    write_file(secret, kSecret);
    std::string doc = reply_document(req.identifier, "&s;");
    doc.insert(doc.find("<Integrador>"),
               "<!DOCTYPE Integrador [<!ENTITY s SYSTEM \"file://" + secret + "\">]>\n");
    write_file(f.out + "/xxe.xml", doc);
    // Its Retorno is an unexpanded reference: no answer, so the call waits on.
    EXPECT_EQ(call.result.wait_for(std::chrono::milliseconds(1000)), std::future_status::timeout);
    write_file(f.out + "/good.xml", reply_document(req.identifier, "a resposta valida"));
    Result r = call.get();
    EXPECT_EQ(r.out, "a resposta valida");
    EXPECT_EQ(r.out.find(kSecret), std::string::npos);
    EXPECT_EQ(list_dir(f.out), std::vector<std::string>{"xxe.xml"});
}

// A document type naming an external subset, which is never read: the
// parser reports the undeclared entity but would keep the text before it.
// The call's own replies, cut at the reference, never answer and stay.
TEST_F(PlayedIntegrador, AReplyCutAtAnUndeclaredEntityNeverAnswers) {
    const std::string doctypes[] = {"<!DOCTYPE Integrador SYSTEM \"none.dtd\">",
                                    "<!DOCTYPE Integrador PUBLIC \"-//Velmo//Nada//PT\" \"none.dtd\">"};
    std::vector<std::string> cut;
    for (const std::string& doctype : doctypes) {
        std::string doc = reply_document(req.identifier, "antes&x;depois");
        doc.insert(doc.find("<Integrador>"), doctype);
        cut.push_back("cut" + std::to_string(cut.size()) + ".xml");
        write_file(f.out + "/" + cut.back(), doc);
    }
    EXPECT_EQ(call.result.wait_for(std::chrono::milliseconds(1000)), std::future_status::timeout);
    write_file(f.out + "/good.xml", reply_document(req.identifier, "a resposta inteira"));
    EXPECT_EQ(call.get().out, "a resposta inteira");
    EXPECT_EQ(list_dir(f.out).size(), cut.size());
    for (const std::string& name : cut) EXPECT_TRUE(::access((f.out + "/" + name).c_str(), F_OK) == 0) << name;
}

// The till's user may read the output folder but not change it.
TEST(OutputFaults, AReplyThatCannotBeDeletedStillAnswersAndStays) {
    Folders f;
    open_up(f.root.path());
    open_up(f.in, true);
    Station station(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:30\n"));
    station.unprivileged = true;
    // An error reply answers every call while it stays.
    write_file(f.out + "/erro.xml", "<r><Erro><Valor>erro que fica</Valor></Erro></r>");
    ::chmod(f.out.c_str(), 0555);
    if (!running_as_root()) {
        ASSERT_NE(::access(f.out.c_str(), W_OK), 0);
    }
    Result twice = station.host("ConsultarSAT", {"i:80"}, {"--repeat", "2"});
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.out, "erro que fica\nerro que fica\n");
    EXPECT_EQ(list_dir(f.out), std::vector<std::string>{"erro.xml"});

    ::unlink((f.out + "/erro.xml").c_str());
    for (const std::string& name : requests_in(f.in)) ::unlink((f.in + "/" + name).c_str());  // answered already
    Simulator sim(f.in, f.out);  // runs as the owner of the folder
    Result r = station.host("ConsultarSAT", {"i:81"});
    EXPECT_EQ(r.out, sim_reply(81, "ConsultarMFe"));
    EXPECT_EQ(list_dir(f.out).size(), 1u) << "the answered reply stays";
    ::chmod(f.out.c_str(), 0755);
}

// A reply file of 32 MiB, well-formed, that answers nothing: an empty Erro
// and some 3.4 million elements of distinct names. Its parse cost the square
// of its names (minutes, in every pass of every later call, since the file
// stays); it is refused at its 10,000th element, so that a call with a limit
// of one second answers its busy reply at the limit and one more pass over
// the file. The child gets two minutes at the most; the time is printed.
TEST(OutputFaults, AFileOfMillionsOfDistinctNamesCostsAPassNotMinutes) {
    Folders f;
    std::string doc = "<Integrador><Erro/>";
    for (int i = 0; doc.size() < (32u << 20) - 64; ++i) doc += "<n" + std::to_string(i) + "/>";
    write_file(f.out + "/nomes.xml", doc + "</Integrador>");
    Till till(ini_for(f.in, f.out, "", "T_CONSULTAR_SAT=00:01\n"));
    const auto start = Clock::now();
    Result r = till.call("ConsultarSAT", {"i:7"}, {}, 120);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("a call limited to 1 s beside a 32 MiB file of distinct names: %lld ms\n", static_cast<long long>(ms));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "000007|08098|SAT em processamento. Tente novamente.||");
    EXPECT_EQ(list_dir(f.out), std::vector<std::string>{"nomes.xml"});
}

// ------------------------------------------------------------ settings file

namespace {

struct BadSettings {
    const char* name;
    bool applies;  // whether the file's settings take effect
    void (*make)(const std::string& path, const std::string& valid, Held& held);
};

const BadSettings kBadSettings[] = {
    {"Folder", false, [](const std::string& p, const std::string&, Held&) { ::mkdir(p.c_str(), 0755); }},
    {"Fifo", false, [](const std::string& p, const std::string&, Held&) { ::mkfifo(p.c_str(), 0644); }},
    {"FifoWithAWriterThatNeverWrites", false,
     [](const std::string& p, const std::string&, Held& h) {
         ::mkfifo(p.c_str(), 0644);
         h.fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK);
     }},
    {"LinkToDevZero", false, [](const std::string& p, const std::string&, Held&) { (void)::symlink("/dev/zero", p.c_str()); }},
    {"BinaryGarbage", false, [](const std::string& p, const std::string&, Held&) { write_file(p, garbage(65536, 3)); }},
    {"GarbageAroundValidLines", true,
     [](const std::string& p, const std::string& valid, Held&) {
         write_file(p, garbage(4096, 4) + "\n" + valid + garbage(4096, 5));
     }},
    {"LargerThanFourMebibytes", false,
     [](const std::string& p, const std::string& valid, Held&) {
         write_file(p, valid + std::string(5u << 20, ';'));
     }},
    {"LargeButWithinTheBound", true,
     [](const std::string& p, const std::string& valid, Held&) {
         std::string comments;
         while (comments.size() < (3u << 20)) comments += "; comentario de uma linha so\n";
         write_file(p, valid + comments);
     }},
    {"HeldUnderAnExclusiveLock", false,
     [](const std::string& p, const std::string& valid, Held& h) {
         write_file(p, valid);
         h.fd = ::open(p.c_str(), O_RDONLY);
         ::flock(h.fd, LOCK_EX);
     }},
    {"UnreadableValues", true,
     [](const std::string& p, const std::string& valid, Held&) {
         std::string text = valid + "DEBUG=\xFF\xFE\x01\nLIB_LOCK=\x7F\x80\nNO_POPUP=" + std::string(100000, 'n') +
                            "\n[TIMEOUT]\n";
         for (const char* key : {"T_ATIVAR_SAT", "T_ENVIAR_DADOS_VENDA", "T_CONSULTAR_SAT", "T_EXTRAIR_LOGS"})
             text += std::string(key) + "=\x01\x02:\xFF\xFE\n" + key + "=99:99\n";
         text += "T_CANCELAR_ULTIMA_VENDA=" + std::string(70000, '9') + "\n=\n==\n[\n]\n[]\n";
         write_file(p, text);
     }},
};

class BadSettingsFile : public ::testing::TestWithParam<BadSettings> {};

}  // namespace

// The compiled-in input folder does not exist on a test machine, so a call
// made with the compiled-in settings answers the folder message at once;
// one made with the file's settings gets the simulator's reply.
TEST_P(BadSettingsFile, NeverBlocksTheLoadAndKeepsTheCompiledInSettingsWhenUnread) {
    if (::access("/opt/integrador/input", F_OK) == 0) GTEST_SKIP() << "/opt/integrador/input exists here";
    const BadSettings& bad = GetParam();
    Folders f;
    Simulator sim(f.in, f.out);
    Till till("");
    Held held;
    bad.make(till.folder() + "/mfe.ini", ini_for(f.in, f.out), held);
    Result r = till.call("ConsultarSAT", {"i:90"}, {}, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, bad.applies ? sim_reply(90, "ConsultarMFe") : std::string(kFolderMessage));
}

INSTANTIATE_TEST_SUITE_P(Faults, BadSettingsFile, ::testing::ValuesIn(kBadSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFaults, AFileTheTillsUserCannotReadKeepsTheCompiledInSettings) {
    if (::access("/opt/integrador/input", F_OK) == 0) GTEST_SKIP() << "/opt/integrador/input exists here";
    Folders f;
    open_up(f.root.path());
    open_up(f.in, true);
    open_up(f.out, true);
    Simulator sim(f.in, f.out);
    Station station(ini_for(f.in, f.out));
    station.unprivileged = true;
    Result readable = station.host("ConsultarSAT", {"i:91"});
    EXPECT_EQ(readable.out, sim_reply(91, "ConsultarMFe"));
    ::chmod(station.path("mfe.ini").c_str(), 0);
    if (!running_as_root()) {
        ASSERT_NE(::access(station.path("mfe.ini").c_str(), R_OK), 0);
    }
    Result r = station.host("ConsultarSAT", {"i:92"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kFolderMessage);
}
