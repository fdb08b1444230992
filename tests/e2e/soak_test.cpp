// The reply search run for 100,000 passes in this process over an output
// folder full of entries that answer nothing (stale replies, entries that are
// no reply document, a reply another holder keeps locked): nothing of a pass
// may outlive it, so descriptors and heap stay as they were. The exchange is
// linked directly so that the passes can be counted.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "env_swap.h"
#include "temp_dir.h"
#include "exchange/uintegrador.h"

using namespace velmo;

namespace {

struct Usage {
    int fds = 0;
    long heap = 0, rss_kb = 0;
};

Usage usage() {
    Usage u;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (struct dirent* e = ::readdir(d)) u.fds += e->d_name[0] != '.';
        ::closedir(d);
        --u.fds;  // the listing's own
    }
    struct mallinfo2 m = mallinfo2();
    u.heap = static_cast<long>(m.uordblks + m.hblkhd);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kb = std::atol(line.c_str() + 6);
    return u;
}

// Counts the passes (each lists the folder once), records the use of
// resources at chosen passes and ends the search after the last one.
struct Passes {
    static inline long count = 0, last = 0;
    static inline std::vector<std::pair<long, Usage>> marks;
    static inline std::vector<long> at;
    static std::size_t list(const std::string& dir, EntryVisitor visit, void* ctx) {
        ++count;
        for (long k : at)
            if (k == count) marks.emplace_back(k, usage());
        if (count >= last) TEMPO_TOUT = 0;  // the next deadline test ends the search
        return posix_env().list_xml(dir, visit, ctx);
    }
    static void reset(long n, std::vector<long> checkpoints) {
        count = 0;
        last = n;
        marks.clear();
        at = std::move(checkpoints);
    }
};

// The output folder of the search.
struct Folder : test::TempDir {
    Folder() { OUTPUTMFESAT = path(); }
    void put(const std::string& name, const std::string& bytes) const { test::write_file(*this / name, bytes); }
};

void print(const char* what, long passes, const Usage& u) {
    std::printf("%s: after %ld passes fds=%d heap=%ld rss_kb=%ld\n", what, passes, u.fds, u.heap, u.rss_kb);
}

// Entries that answer nothing: a stale reply, one that is no well-formed
// document, a folder, a FIFO, and a reply another holder keeps locked; with
// `exotic`, also every other kind the search meets (encodings, entities,
// nesting beyond the parser's limit, garbage, a FIFO with a silent writer).
class Soak : public ::testing::Test {
protected:
    void fill(bool exotic) {
        out.put("stale.xml", "<Integrador><Identificador><Valor>1000</Valor></Identificador><Resposta><retorno>" +
                                 std::string(900, 'r') + "</retorno></Resposta></Integrador>");
        out.put("broken.xml", "<r><Erro><Valor>x</Valor>");
        ASSERT_EQ(::mkdir((out / "folder.xml").c_str(), 0755), 0);
        ASSERT_EQ(::mkfifo((out / "p.xml").c_str(), 0644), 0);
        out.put("held.xml", "<r><Erro><Valor>retida</Valor></Erro></r>");
        held = ::open((out / "held.xml").c_str(), O_RDONLY);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);  // refused to the search's own open
        if (!exotic) return;
        out.put("erro-vazio.xml", "<r><Erro><Codigo>1</Codigo><Valor>  </Valor></Erro></r>");
        out.put("empty.xml", "");
        out.put("garbage.xml", std::string("\x00\xff\xfe<<&&]]>", 10) + std::string(500, '\x01'));
        std::string deep;
        for (int k = 0; k < 300; ++k) deep += "<a>";
        out.put("deep.xml", "<r>" + deep + "</r>");
        out.put("cp1252.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><Erro><Valor>x</Valor></Erro></r>");
        out.put("xxe.xml", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY s SYSTEM \"file:///etc/hostname\">]>"
                           "<r><Erro><Valor>&s;</Valor></Erro></r>");
        out.put("bomb.xml", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
                            "<!ENTITY c \"&b;&b;&b;&b;&b;&b;\">]><r x=\"&c;&c;&c;\"><Erro><Valor>&c;</Valor></Erro></r>");
        ASSERT_EQ(::mkfifo((out / "w.xml").c_str(), 0644), 0);
        writer = ::open((out / "w.xml").c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_EQ(::symlink("/nonexistent/velmo", (out / "dangling.xml").c_str()), 0);
    }
    void TearDown() override {
        ::close(held);
        if (writer >= 0) ::close(writer);
    }

    // Runs a search of `n` passes after a short one that brings the XML
    // library's one-time state in; checks descriptors and heap at the marks.
    void soak(long n) {
        env().list_xml = Passes::list;
        Passes::reset(100, {});
        TEMPO_TOUT = INT64_MAX;
        BUSCARETORNOMFE(54881350);
        Passes::reset(n, {n / 100, n / 10, n / 2, n});
        Usage before = usage();
        TEMPO_TOUT = INT64_MAX;  // the counter ends it
        EXPECT_EQ(BUSCARETORNOMFE(54881350), TIMEOUT_);
        Usage after = usage();
        EXPECT_EQ(Passes::count, n);
        print("before", 0, before);
        for (const auto& [k, u] : Passes::marks) print("during", k, u);
        print("after", n, after);
        ASSERT_EQ(Passes::marks.size(), 4u);
        for (const auto& [k, u] : Passes::marks) EXPECT_EQ(u.fds, before.fds) << "at pass " << k;
        EXPECT_EQ(after.fds, before.fds);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator keeps its own books
        // A pass keeps nothing it allocates: flat from the first mark on, and
        // all given back when the search ends.
        EXPECT_LE(Passes::marks.back().second.heap - Passes::marks.front().second.heap, 1024);
        EXPECT_LE(after.heap - before.heap, 1024);
#endif
    }

    test::EnvSwap swap;
    Folder out;
    int held = -1, writer = -1;
};

}  // namespace

TEST_F(Soak, HundredThousandPassesLeaveDescriptorsAndHeapFlat) {
    fill(false);
    soak(100000);
}

TEST_F(Soak, EveryKindOfEntryLeavesNothingBehindAPass) {
    fill(true);
    soak(5000);
}

// A link to /dev/zero is read up to the bound on one entry in every pass; the
// buffer goes with the search.
TEST(EndlessEntry, IsReadUpToTheBoundInEveryPassAndLeavesNothingBehind) {
    test::EnvSwap swap;
    Folder out;
    ASSERT_EQ(::symlink("/dev/zero", (out / "z.xml").c_str()), 0);
    env().list_xml = Passes::list;
    Passes::reset(20, {});
    Usage before = usage();
    TEMPO_TOUT = INT64_MAX;
    EXPECT_EQ(BUSCARETORNOMFE(1), TIMEOUT_);
    Usage after = usage();
    print("before", 0, before);
    print("after", Passes::count, after);
    EXPECT_EQ(Passes::count, 20);
    EXPECT_EQ(after.fds, before.fds);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(after.heap - before.heap, 4096);
#endif
}
