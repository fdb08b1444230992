// The POSIX platform layer on real temporary folders.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "env_swap.h"

using namespace velmo;

namespace {

struct Dirs {
    std::string root, in;
    Dirs() {
        char tmpl[] = "/tmp/velmo-unit-XXXXXX";
        root = ::mkdtemp(tmpl);
        in = root + "/in";
        ::mkdir(in.c_str(), 0755);
    }
    ~Dirs() { std::system(("rm -rf '" + root + "'").c_str()); }
    bool has(const std::string& dir, const std::string& name) const {
        return ::access((dir + "/" + name).c_str(), F_OK) == 0;
    }
};

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// A request file is created new: whatever already stands at its path (a
// file, locked or not, a link planted there, pointing somewhere or nowhere)
// is refused untouched, and nothing is written through a link.
TEST(RequestFile, IsCreatedNewAndNeverWrittenThroughWhatStandsThere) {
    test::EnvSwap swap;
    Dirs d;
    std::string target = d.root + "/target";
    std::ofstream(target) << "keep";
    std::string locked = d.in + "/locked.xml";
    int fd = ::open(locked.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "keep", 4), 4);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::ofstream(d.in + "/plain.xml") << "keep";
    ASSERT_EQ(::symlink(target.c_str(), (d.in + "/link.xml").c_str()), 0);
    ASSERT_EQ(::symlink((d.root + "/nowhere").c_str(), (d.in + "/dangling.xml").c_str()), 0);
    for (const char* name : {"locked.xml", "plain.xml", "link.xml", "dangling.xml"})
        EXPECT_EQ(env().create_file_locked(d.in + "/" + name, "new content"), Status::exists) << name;
    ::close(fd);
    EXPECT_EQ(slurp(locked), "keep");
    EXPECT_EQ(slurp(d.in + "/plain.xml"), "keep");
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_NE(::access((d.root + "/nowhere").c_str(), F_OK), 0);
    EXPECT_EQ(env().create_file_locked(d.in + "/new.xml", "new"), Status::ok);
    EXPECT_EQ(slurp(d.in + "/new.xml"), "new");
    EXPECT_EQ(env().create_file_locked(d.root + "/missing/new.xml", "new"), Status::failed);
}

// A write that stops part way (here the file-size limit, as a full file
// system would) removes the file it created: no request cut short remains.
TEST(RequestFile, AWriteThatFailsPartWayLeavesNoFile) {
    test::EnvSwap swap;
    Dirs d;
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Status st = env().create_file_locked(d.in + "/big.xml", std::string(100000, 'v'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(st, Status::failed);
    EXPECT_FALSE(d.has(d.in, "big.xml"));
}
