// The request exchange and the reply search over real temporary folders,
// with platform entries replaced where a test needs a refusal or a clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <vector>

#include "env_swap.h"
#include "temp_dir.h"
#include "exchange/identifier.h"
#include "exchange/uintegrador.h"

using namespace velmo;

namespace {

// The two folders of the exchange, in a temporary folder of their own.
struct Dirs {
    test::TempDir temp;
    std::string root = temp.path(), in = temp.subfolder("in"), out = temp.subfolder("out");
    Dirs() {
        INPUTMFESAT = in;
        OUTPUTMFESAT = out;
    }
    void put(const std::string& name, const std::string& bytes) const { test::write_file(out + "/" + name, bytes); }
    bool has(const std::string& dir, const std::string& name) const {
        return ::access((dir + "/" + name).c_str(), F_OK) == 0;
    }
};

// A deadline `seconds` from now.
void deadline_in(double seconds) { TEMPO_TOUT = env().monotonic_ms() + static_cast<int64_t>(seconds * 1000); }

std::string reply(int32_t id, const std::string& retorno) {
    return "<Integrador><Identificador><Valor>" + std::to_string(id) +
           "</Valor></Identificador><Resposta><retorno>" + retorno + "</retorno></Resposta></Integrador>";
}

std::vector<std::string> log_lines;
bool capture_log(const std::string&, std::string_view line) {
    log_lines.emplace_back(line);
    return true;
}

}  // namespace

TEST(ReplySearch, AnswersTheMatchingReplyAndDeletesIt) {
    test::EnvSwap swap;
    Dirs d;
    d.put("other.xml", reply(111, "not mine"));
    d.put("mine.xml", reply(222, "mine"));
    deadline_in(5);
    ASSERT_EQ(BUSCARETORNOMFE(222), OK_);
    EXPECT_EQ(WPRRETORNOTRATADO(), "mine");
    EXPECT_FALSE(d.has(d.out, "mine.xml"));
    EXPECT_TRUE(d.has(d.out, "other.xml"));
}

TEST(ReplySearch, ListingRules) {
    test::EnvSwap swap;
    Dirs d;
    d.put("r.XML", reply(5, "upper case name"));
    d.put("r.xml.bak", reply(5, "other suffix"));
    deadline_in(0.3);
    EXPECT_EQ(BUSCARETORNOMFE(5), WAIT_);  // nothing listed
    d.put(".r.xml", reply(5, "dot file"));
    ASSERT_EQ(BUSCARETORNOMFE(5), OK_);
    EXPECT_EQ(WPRRETORNOTRATADO(), "dot file");
    // A link to a reply is followed; a dangling link is not listed.
    d.put("target", reply(6, "through a link"));
    ASSERT_EQ(::symlink((d.out + "/nowhere").c_str(), (d.out + "/dangling.xml").c_str()), 0);
    deadline_in(0.3);
    EXPECT_EQ(BUSCARETORNOMFE(6), WAIT_);
    ASSERT_EQ(::symlink((d.out + "/target").c_str(), (d.out + "/link.xml").c_str()), 0);
    ASSERT_EQ(BUSCARETORNOMFE(6), OK_);
    EXPECT_EQ(WPRRETORNOTRATADO(), "through a link");
}

TEST(ReplySearch, ErrorRepliesAnswerAnyCallAndEmptyAnswersNone) {
    test::EnvSwap swap;
    Dirs d;
    d.put("a.xml", reply(9, ""));  // mine, but no Retorno: stays
    d.put("b.xml", "<r><Erro><Codigo>1</Codigo><Valor></Valor></Erro></r>");  // empty error: nothing
    deadline_in(0.2);
    EXPECT_EQ(BUSCARETORNOMFE(9), TIMEOUT_);
    EXPECT_TRUE(d.has(d.out, "a.xml"));
    EXPECT_TRUE(d.has(d.out, "b.xml"));
    d.put("c.xml", "<r><Erro><Codigo>1</Codigo><Valor>falha</Valor></Erro><Resposta><Retorno>x</Retorno></Resposta></r>");
    deadline_in(5);
    ASSERT_EQ(BUSCARETORNOMFE(12345), OK_);
    EXPECT_EQ(WPRRETORNOTRATADO(), "falha");
    EXPECT_FALSE(d.has(d.out, "c.xml"));
}

// Another caller read the same reply and deleted it first: it answered that
// caller. A deletion refused for any other reason still answers.
TEST(ReplySearch, AReplyThatAnotherCallerDeletedFirstIsNoAnswer) {
    test::EnvSwap swap;
    Dirs d;
    d.put("e.xml", "<r><Erro><Valor>falha</Valor></Erro></r>");
    env().remove_file = [](const std::string&) { return Status::missing; };
    deadline_in(0.2);
    EXPECT_EQ(BUSCARETORNOMFE(1), TIMEOUT_);
    env().remove_file = [](const std::string&) { return Status::failed; };
    deadline_in(5);
    ASSERT_EQ(BUSCARETORNOMFE(1), OK_);
    EXPECT_EQ(WPRRETORNOTRATADO(), "falha");
    EXPECT_TRUE(d.has(d.out, "e.xml"));
}

// The deadline is a whole number of milliseconds: a deadline equal to the
// clock has passed, one a millisecond later has not.
TEST(ReplySearch, TheDeadlineTestIsExact) {
    test::EnvSwap swap;
    Dirs d;
    d.put("e.xml", "<r><Erro><Valor>falha</Valor></Erro></r>");
    env().monotonic_ms = [] { return int64_t{1000}; };
    TEMPO_TOUT = 1000;
    EXPECT_EQ(BUSCARETORNOMFE(1), TIMEOUT_);
    EXPECT_TRUE(d.has(d.out, "e.xml"));
    TEMPO_TOUT = 1001;
    EXPECT_EQ(BUSCARETORNOMFE(1), OK_);
}

TEST(ReplySearch, UnreadableEntriesNeverStopALaterReply) {
    test::EnvSwap swap;
    Dirs d;
    ::mkdir((d.out + "/folder.xml").c_str(), 0755);
    ASSERT_EQ(::mkfifo((d.out + "/p.xml").c_str(), 0644), 0);
    d.put("broken.xml", "<r><Resposta><Retorno>cut");
    d.put("empty.xml", "");
    int fd = ::open((d.out + "/held.xml").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    std::string held = reply(77, "held");
    ASSERT_EQ(::write(fd, held.data(), held.size()), static_cast<ssize_t>(held.size()));
    // flock locks belong to the open file description: a second open in this
    // process is refused like another process would be.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    deadline_in(0.2);
    EXPECT_EQ(BUSCARETORNOMFE(77), TIMEOUT_);
    d.put("z-good.xml", reply(78, "good"));
    deadline_in(5);
    ASSERT_EQ(BUSCARETORNOMFE(78), OK_);
    EXPECT_EQ(WPRRETORNOTRATADO(), "good");
    ::close(fd);
    ASSERT_EQ(BUSCARETORNOMFE(77), OK_);
    EXPECT_EQ(WPRRETORNOTRATADO(), "held");
}

TEST(RequestExchange, WritesTheRequestAndAnswersTheBusyReplyAtTheDeadline) {
    test::EnvSwap swap;
    Dirs d;
    deadline_in(0.2);
    std::string answer = XML_CONSULTARSAT(123);
    EXPECT_EQ(answer, "000123|08098|SAT em processamento. Tente novamente.||");
    std::vector<std::string> names = test::list_dir(d.in);
    int files = 0;
    for (const std::string& name : names)
        if (name[0] != '.') {
            ++files;
            EXPECT_EQ(name.substr(0, 12), "ConsultarMFe");
            std::string bytes = test::read_file(d.in + "/" + name);
            EXPECT_EQ(bytes.size(), 388u);
            EXPECT_NE(bytes.find(name.substr(12, 8)), std::string::npos);
        }
    EXPECT_EQ(files, 1);
}

TEST(RequestExchange, RefusedWritesAnswerTheFolderMessageAtOnceWithoutADebugCopy) {
    test::EnvSwap swap;
    Dirs d;
    MODODEBUG = true;
    log_lines.clear();
    env().append = capture_log;
    // A name that stays taken however often the call draws again (a folder
    // filled with planted names) is no missing folder: the call answers the
    // busy reply at once, having written nothing.
    for (Status refusal : {Status::busy, Status::failed, Status::exists}) {
        static Status s_refusal;
        static int s_tries;
        s_refusal = refusal;
        s_tries = 0;
        env().create_file_locked = [](const std::string&, std::string_view) { return ++s_tries, s_refusal; };
        deadline_in(30);
        EXPECT_EQ(XML_CONSULTARSAT(1), refusal == Status::exists
                                           ? "000001|08098|SAT em processamento. Tente novamente.||"
                                           : std::string(ERRO_DIRETORIO));
        EXPECT_EQ(s_tries, refusal == Status::exists ? kIdentifierDraws : 1);
    }
    EXPECT_TRUE(log_lines.empty());
    env().create_file_locked = posix_env().create_file_locked;
    INPUTMFESAT = d.root + "/missing";
    EXPECT_EQ(XML_ENVIARDADOSVENDA(1, "c", "v"), ERRO_DIRETORIO);
}

namespace {
}  // namespace

namespace {
// The local clock at 12:34:56.789, whose first identifier is 38186920.
LocalTime fixed_now() {
    LocalTime t;
    t.year = 2026, t.month = 12, t.day = 15;
    t.hour = 12, t.minute = 34, t.second = 56, t.millisecond = 789;
    return t;
}
std::string second_draw() {
    IdentifierDraw draw(fixed_now());
    draw.next();
    return draw.next();
}
std::vector<std::string> first_draws(int n) {
    IdentifierDraw draw(fixed_now());
    std::vector<std::string> ids;
    while (static_cast<int>(ids.size()) < n) ids.push_back(draw.next());
    return ids;
}
int s_listings = 0;
std::size_t counted_listing(const std::string& dir, EntryVisitor visit, void* ctx) {
    ++s_listings;
    return posix_env().list_xml(dir, visit, ctx);
}
}  // namespace

// Two calls in one millisecond, or a name planted ahead: the call whose name
// is taken draws the next identifier and waits for that one.
TEST(RequestExchange, ATakenNameDrawsTheNextIdentifier) {
    test::EnvSwap swap;
    Dirs d;
    env().local_now = fixed_now;
    std::string target = d.root + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(::symlink(target.c_str(), (d.in + "/ConsultarMFe38186920.xml").c_str()), 0);
    deadline_in(0);
    EXPECT_EQ(XML_CONSULTARSAT(1), "000001|08098|SAT em processamento. Tente novamente.||");
    EXPECT_EQ(test::read_file(target), "keep");
    std::string request = test::read_file(d.in + "/ConsultarMFe" + second_draw() + ".xml");
    EXPECT_NE(request.find("<Valor>" + second_draw() + "</Valor>"), std::string::npos);
}

// A reply left in the output folder that carries the identifier just drawn
// would answer the new call: the call draws again, and the reply stays.
TEST(RequestExchange, AStaleReplyWithTheDrawnIdentifierIsPassedOver) {
    test::EnvSwap swap;
    Dirs d;
    env().local_now = fixed_now;
    d.put("stale.xml", reply(38186920, "yesterday's reply"));
    deadline_in(0.2);
    EXPECT_EQ(XML_CONSULTARSAT(7), "000007|08098|SAT em processamento. Tente novamente.||");
    EXPECT_TRUE(d.has(d.out, "stale.xml"));
    EXPECT_FALSE(d.has(d.in, "ConsultarMFe38186920.xml"));
    EXPECT_TRUE(d.has(d.in, "ConsultarMFe" + second_draw() + ".xml"));
    // ComunicarCertificadoICPBRASIL writes nothing but waits the same way.
    deadline_in(0.2);
    EXPECT_EQ(XML_COMUNICARCERTIFICADOICPBRASIL(7, "c", "cert"),
              "000007|05098|SAT em processamento. Tente novamente.||");
    EXPECT_TRUE(d.has(d.out, "stale.xml"));
}

// An identifier that another live call holds, or under which a request of
// any operation stands, is refused before the look over the output folder:
// the call looks once, at the identifier it then takes. The certificate
// call, which writes nothing, holds its identifier all the same.
TEST(RequestExchange, CheapRefusalsComeBeforeTheOneLookOverTheOutputFolder) {
    test::EnvSwap swap;
    Dirs d;
    env().local_now = fixed_now;
    env().list_xml = counted_listing;
    const std::vector<std::string> ids = first_draws(4);
    const std::string lock_file = d.in + std::string(kIdentifierLockFile);
    int other_call = env().open_lock_file(lock_file);
    ASSERT_EQ(env().lock_byte(other_call, std::stoul(ids[0])), Status::ok);
    test::write_file(d.in + "/ConsultarStatusOperacional" + ids[1] + ".xml", "a request of an ended call");
    s_listings = 0;
    deadline_in(0);  // no pass of the reply search: only the look lists the folder
    EXPECT_EQ(XML_CONSULTARSAT(1), "000001|08098|SAT em processamento. Tente novamente.||");
    EXPECT_TRUE(d.has(d.in, "ConsultarMFe" + ids[2] + ".xml"));
    EXPECT_EQ(s_listings, 1);

    // While the certificate call waits on ids[2], it holds it.
    static std::string s_lock_file, s_third;
    static Status s_seen;
    s_lock_file = lock_file, s_third = ids[2], s_seen = Status::failed;
    ::unlink((d.in + "/ConsultarMFe" + ids[2] + ".xml").c_str());
    env().list_xml = [](const std::string& dir, EntryVisitor visit, void* ctx) {
        if (!before_deadline()) return posix_env().list_xml(dir, visit, ctx);
        int probe = env().open_lock_file(s_lock_file);
        s_seen = env().lock_byte(probe, std::stoul(s_third));
        env().close_lock_file(probe);
        return posix_env().list_xml(dir, visit, ctx);
    };
    deadline_in(0.1);
    XML_COMUNICARCERTIFICADOICPBRASIL(1, "c", "cert");
    EXPECT_EQ(s_seen, Status::busy);
    env().close_lock_file(other_call);
}

// A lock file that cannot be had (here a folder planted under its name)
// reserves nothing, and the call goes on with its first identifier.
TEST(RequestExchange, WithoutTheLockFileTheCallGoesOnUnreserved) {
    test::EnvSwap swap;
    Dirs d;
    env().local_now = fixed_now;
    ASSERT_EQ(::mkdir((d.in + std::string(kIdentifierLockFile)).c_str(), 0755), 0);
    deadline_in(0);
    EXPECT_EQ(XML_CONSULTARSAT(1), "000001|08098|SAT em processamento. Tente novamente.||");
    EXPECT_TRUE(d.has(d.in, "ConsultarMFe38186920.xml"));
}

TEST(RequestExchange, DebugCopyFollowsTheWriteWithTheLogPrefix) {
    test::EnvSwap swap;
    Dirs d;
    MODODEBUG = true;
    log_lines.clear();
    env().append = capture_log;
    deadline_in(0);
    XML_ENVIARDADOSVENDA(5, "segredo", "<venda/>");
    ASSERT_EQ(log_lines.size(), 1u);
    const std::string& line = log_lines[0];
    std::size_t colon = line.find(": ");
    EXPECT_EQ(line.substr(colon + 2, 22), "XML_enviarDadosVenda: ");
    EXPECT_EQ(line.find("segredo"), std::string::npos);
    EXPECT_NE(line.find("<![CDATA[<venda/>]]>"), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 15), "</Integrador>\n\n");
}

TEST(ComunicarCertificado, WritesNothingAndWaits) {
    test::EnvSwap swap;
    Dirs d;
    deadline_in(0.1);
    EXPECT_EQ(XML_COMUNICARCERTIFICADOICPBRASIL(123, "c", "cert"),
              "000123|05098|SAT em processamento. Tente novamente.||");
    d.put("e.xml", "<r><Erro><Valor>sem certificado</Valor></Erro></r>");
    deadline_in(5);
    EXPECT_EQ(XML_COMUNICARCERTIFICADOICPBRASIL(123, nullptr, nullptr), "sem certificado");
    // Only the lock file that reserves identifiers stands there.
    EXPECT_EQ(test::list_dir(d.in), std::vector<std::string>{std::string(kIdentifierLockFile.substr(1))});
}
