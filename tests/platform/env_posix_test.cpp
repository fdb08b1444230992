// The POSIX platform layer on real temporary folders, with faults injected at
// the system call through the table of platform/posix_calls.h.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "env_swap.h"
#include "temp_dir.h"
#include "platform/posix_calls.h"

using namespace velmo;

namespace {

struct Dirs {
    test::TempDir temp;
    std::string root = temp.path(), in = temp.subfolder("in");
    bool has(const std::string& dir, const std::string& name) const {
        return ::access((dir + "/" + name).c_str(), F_OK) == 0;
    }
};

using test::read_file;

// "0 1 2 3 ...": no stretch of it stands anywhere else, so a chunk written
// or read twice, or skipped, shows in the result.
std::string numbers(std::size_t n) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i) s.append(std::to_string(i)).push_back(' ');
    s.resize(n);
    return s;
}

// Replaces entries of the system-call table for the life of a test and puts
// the saved ones back afterwards.
class CallSwap {
public:
    CallSwap() : saved_(posix_calls()) {}
    ~CallSwap() { posix_calls() = saved_; }
    CallSwap(const CallSwap&) = delete;
    CallSwap& operator=(const CallSwap&) = delete;
    PosixCalls* operator->() { return &posix_calls(); }

private:
    PosixCalls saved_;
};

// What one planned entry does: its first `pass` calls reach the system, the
// `times` calls after them fail, and the rest reach the system again. A
// failing call sets `error` and answers `answer` (0: a write that writes
// nothing); a failing close has closed the descriptor all the same, as on
// Linux. Reads, writes and folder reads that reach the system move `most`
// bytes at the most.
struct Plan {
    int pass = 0;
    int times = 0;
    int error = 0;
    long answer = -1;
    std::size_t most = SIZE_MAX;
    bool throws = false;  // a failing read throws std::bad_alloc instead
    int calls = 0;

    bool fails() {
        int n = calls++;
        return n >= pass && n < pass + times;
    }
    template <class T>
    T fail() const {
        errno = error;
        return static_cast<T>(answer);
    }
};

struct Plans {
    Plan open, close, read, write, flock, getdents64, unlink;
    int opened = 0;         // descriptors that open handed out
    int lowest = INT_MAX;   // the lowest descriptor read, written, locked or listed
};

Plans& plans() {
    static Plans p;
    return p;
}

void used(int fd) { plans().lowest = std::min(plans().lowest, fd); }

// Puts the entries that the file operations use under their plans, all of
// them empty: every call reaches the system until a test plans otherwise.
void plan_calls(CallSwap& sys) {
    plans() = Plans{};
    sys->open = [](const char* path, int flags, mode_t mode) {
        if (plans().open.fails()) return plans().open.fail<int>();
        int fd = real_posix_calls().open(path, flags, mode);
        if (fd >= 0) ++plans().opened;
        return fd;
    };
    sys->close = [](int fd) {
        bool fails = plans().close.fails();
        int rc = real_posix_calls().close(fd);
        return fails ? plans().close.fail<int>() : rc;
    };
    sys->read = [](int fd, void* buf, std::size_t n) {
        used(fd);
        if (plans().read.fails()) {
            if (plans().read.throws) throw std::bad_alloc();
            return plans().read.fail<ssize_t>();
        }
        return real_posix_calls().read(fd, buf, std::min(n, plans().read.most));
    };
    sys->write = [](int fd, const void* buf, std::size_t n) {
        used(fd);
        if (plans().write.fails()) return plans().write.fail<ssize_t>();
        return real_posix_calls().write(fd, buf, std::min(n, plans().write.most));
    };
    sys->flock = [](int fd, int op) {
        used(fd);
        if (plans().flock.fails()) return plans().flock.fail<int>();
        return real_posix_calls().flock(fd, op);
    };
    sys->getdents64 = [](int fd, void* buf, std::size_t n) {
        used(fd);
        if (plans().getdents64.fails()) return plans().getdents64.fail<long>();
        return real_posix_calls().getdents64(fd, buf, std::min(n, plans().getdents64.most));
    };
    sys->unlink = [](const char* path) {
        if (plans().unlink.fails()) return plans().unlink.fail<int>();
        return real_posix_calls().unlink(path);
    };
}

// Closes some of the standard input, output and error until restore(), as a
// host may have done, keeping copies to put back.
class StandardDescriptorsClosed {
public:
    explicit StandardDescriptorsClosed(std::vector<int> fds) : fds_(std::move(fds)) {
        for (int fd : fds_) {
            copies_.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
            ::close(fd);
        }
    }
    ~StandardDescriptorsClosed() { restore(); }
    // Whether the closed descriptors are all free again.
    bool free_again() const {
        for (int fd : fds_)
            if (::fcntl(fd, F_GETFD) != -1) return false;
        return true;
    }
    void restore() {
        for (std::size_t k = 0; k < copies_.size(); ++k) {
            ::dup2(copies_[k], fds_[k]);
            ::close(copies_[k]);
        }
        copies_.clear();
    }

private:
    std::vector<int> fds_, copies_;
};

// The descriptors open in this process.
std::size_t open_descriptors() { return test::list_dir("/proc/self/fd").size(); }

// Whether no other open file holds a lock on `path`.
bool unlocked(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
}

std::vector<std::string> listing(const std::string& dir, std::size_t* count = nullptr) {
    std::vector<std::string> names;
    std::size_t n = posix_env().list_xml(
        dir,
        [](const char* name, void* ctx) {
            static_cast<std::vector<std::string>*>(ctx)->emplace_back(name);
            return false;
        },
        &names);
    if (count) *count = n;
    return names;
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
    EXPECT_EQ(read_file(locked), "keep");
    EXPECT_EQ(read_file(d.in + "/plain.xml"), "keep");
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_NE(::access((d.root + "/nowhere").c_str(), F_OK), 0);
    EXPECT_EQ(env().create_file_locked(d.in + "/new.xml", "new"), Status::ok);
    EXPECT_EQ(read_file(d.in + "/new.xml"), "new");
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

enum class Op { create, read, append };

// Each fault at the system call and what the operation makes of it: EINTR is
// retried (never on close), a short read or write is continued, a write that
// writes nothing or an error part way fails, a refused lock is busy, a file
// system without locks is no failure. A file that create_file_locked made and
// could not write whole is removed again; a failed read leaves the text empty.
// Every descriptor is closed once, on every way out.
TEST(SystemCallFaults, RetriedContinuedOrReported) {
    const std::string data = numbers(10000);
    constexpr Status ok = Status::ok, failed = Status::failed, busy = Status::busy;
    struct {
        const char* what;
        Op op;
        Plan Plans::*call;
        Plan plan;
        Status outcome;
    } cases[] = {
        // what                               op          call           plan                                                    outcome
        {"open interrupted twice",            Op::create, &Plans::open,  {.times = 2, .error = EINTR},                           ok},
        {"lock interrupted",                  Op::create, &Plans::flock, {.times = 1, .error = EINTR},                           ok},
        {"first write interrupted",           Op::create, &Plans::write, {.times = 1, .error = EINTR},                           ok},
        {"write interrupted part way",        Op::create, &Plans::write, {.pass = 2, .times = 1, .error = EINTR, .most = 1000},  ok},
        {"short writes",                      Op::create, &Plans::write, {.most = 7},                                            ok},
        {"a write that writes nothing",       Op::create, &Plans::write, {.times = 1, .answer = 0},                              failed},
        {"nothing written part way",          Op::create, &Plans::write, {.pass = 2, .times = 1, .answer = 0, .most = 1000},     failed},
        {"file system full part way",         Op::create, &Plans::write, {.pass = 2, .times = 1, .error = ENOSPC, .most = 1000}, failed},
        {"I/O error at the first write",      Op::create, &Plans::write, {.times = 1, .error = EIO},                             failed},
        {"lock refused",                      Op::create, &Plans::flock, {.times = 1, .error = EWOULDBLOCK},                     busy},
        {"no locks (EINVAL)",                 Op::create, &Plans::flock, {.times = 1, .error = EINVAL},                          ok},
        {"no locks (ENOLCK)",                 Op::create, &Plans::flock, {.times = 1, .error = ENOLCK},                          ok},
        {"no locks (EOPNOTSUPP)",             Op::create, &Plans::flock, {.times = 1, .error = EOPNOTSUPP},                      ok},
        {"lock fails otherwise",              Op::create, &Plans::flock, {.times = 1, .error = ENOMEM},                          failed},
        {"open refused",                      Op::create, &Plans::open,  {.times = 1, .error = EACCES},                          failed},
        {"close interrupted",                 Op::create, &Plans::close, {.times = 1, .error = EINTR},                           ok},
        {"close reports an I/O error",        Op::create, &Plans::close, {.times = 1, .error = EIO},                             failed},
        {"close reports the quota exceeded",  Op::create, &Plans::close, {.times = 1, .error = EDQUOT},                          failed},
        {"close reports the disk full",       Op::create, &Plans::close, {.times = 1, .error = ENOSPC},                          failed},
        {"open interrupted",                  Op::read,   &Plans::open,  {.times = 1, .error = EINTR},                           ok},
        {"lock interrupted",                  Op::read,   &Plans::flock, {.times = 1, .error = EINTR},                           ok},
        {"first read interrupted",            Op::read,   &Plans::read,  {.times = 1, .error = EINTR},                           ok},
        {"read interrupted part way",         Op::read,   &Plans::read,  {.pass = 2, .times = 1, .error = EINTR, .most = 1000},  ok},
        {"short reads",                       Op::read,   &Plans::read,  {.most = 3},                                            ok},
        {"read fails part way",               Op::read,   &Plans::read,  {.pass = 2, .times = 1, .error = EIO, .most = 1000},    failed},
        {"a folder",                          Op::read,   &Plans::read,  {.times = 1, .error = EISDIR},                          failed},
        {"a FIFO without data is no lock",    Op::read,   &Plans::read,  {.times = 1, .error = EAGAIN},                          failed},
        {"lock refused",                      Op::read,   &Plans::flock, {.times = 1, .error = EWOULDBLOCK},                     busy},
        {"no locks (EINVAL)",                 Op::read,   &Plans::flock, {.times = 1, .error = EINVAL},                          ok},
        {"no locks (ENOLCK)",                 Op::read,   &Plans::flock, {.times = 1, .error = ENOLCK},                          ok},
        {"no locks (EOPNOTSUPP)",             Op::read,   &Plans::flock, {.times = 1, .error = EOPNOTSUPP},                      ok},
        {"open refused",                      Op::read,   &Plans::open,  {.times = 1, .error = ENOENT},                          failed},
        {"close interrupted",                 Op::read,   &Plans::close, {.times = 1, .error = EINTR},                           ok},
        {"close reports an I/O error",        Op::read,   &Plans::close, {.times = 1, .error = EIO},                             ok},
        {"open interrupted",                  Op::append, &Plans::open,  {.times = 1, .error = EINTR},                           ok},
        {"write interrupted",                 Op::append, &Plans::write, {.times = 1, .error = EINTR},                           ok},
        {"short writes",                      Op::append, &Plans::write, {.most = 7},                                            ok},
        {"a write that writes nothing",       Op::append, &Plans::write, {.times = 1, .answer = 0},                              failed},
        {"file system full",                  Op::append, &Plans::write, {.times = 1, .error = ENOSPC},                          failed},
        {"close interrupted",                 Op::append, &Plans::close, {.times = 1, .error = EINTR},                           ok},
    };
    const char* ops[] = {"create", "read", "append"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ops[static_cast<int>(c.op)]) + ": " + c.what);
        Dirs d;
        std::string path = d.in + "/r.xml";
        if (c.op == Op::read) std::ofstream(path, std::ios::binary) << data;
        std::string out = "stale";
        Status st = failed;
        {
            CallSwap sys;
            plan_calls(sys);
            plans().*c.call = c.plan;
            switch (c.op) {
                case Op::create: st = posix_env().create_file_locked(path, data); break;
                case Op::read: st = posix_env().read_file_locked(path, out, data.size()); break;
                case Op::append: st = posix_env().append(path, data) ? ok : failed; break;
            }
        }
        EXPECT_EQ(st, c.outcome);
        switch (c.op) {
            case Op::create:
                if (c.outcome == ok) EXPECT_EQ(read_file(path), data);
                else EXPECT_FALSE(d.has(d.in, "r.xml"));
                break;
            case Op::read:
                EXPECT_EQ(out, c.outcome == ok ? data : "");
                EXPECT_EQ(read_file(path), data);
                break;
            case Op::append:
                if (c.outcome == ok) EXPECT_EQ(read_file(path), data);
                else EXPECT_NE(read_file(path), data);
                break;
        }
        EXPECT_EQ(plans().close.calls, plans().opened);
    }
}

// An allocation that fails part way passes to the caller as std::bad_alloc
// and leaves no descriptor open and no lock held, so that a till short of
// memory calls on as it was: the reply buffer that cannot grow (the read
// entry throws where the growth would, inside the read loop with the file
// open and locked), a visitor whose own work cannot get memory, and the
// reply search's shape, a visitor that reads each entry and fails there.
TEST(SystemCallFaults, AnAllocationThatFailsLeavesNothingOpenOrLocked) {
    struct Visit {
        std::string dir, bytes;
        int visits = 0, fails_at = 0;  // the visit that throws; 0: none
        bool reads = false;            // each entry is read first
    };
    const EntryVisitor visit = [](const char* name, void* ctx) {
        Visit& v = *static_cast<Visit*>(ctx);
        if (v.reads) posix_env().read_file_locked(v.dir + "/" + name, v.bytes, 1u << 20);
        if (++v.visits == v.fails_at) throw std::bad_alloc();
        return false;
    };
    struct {
        const char* what;
        bool listing;
        Plan read;
        int fails_at;
        bool reads;
    } cases[] = {
        // what                                         listing  read                                                   fails_at reads
        {"read: the buffer cannot grow at once",         false, {.times = 1, .throws = true},                          0, false},
        {"read: the buffer cannot grow part way",        false, {.pass = 3, .times = 1, .most = 1000, .throws = true}, 0, false},
        {"listing: the first visit fails",               true,  {},                                                    1, false},
        {"listing: the third visit fails",               true,  {},                                                    3, false},
        {"listing: a visit's read fails part way",       true,  {.pass = 30, .times = 1, .most = 1000, .throws = true}, 0, true},
        {"listing: a visit fails after its read",        true,  {},                                                    2, true},
    };
    Dirs d;
    const std::vector<std::string> names = {"a.xml", "b.xml", "c.xml", "d.xml"};
    for (const std::string& name : names) std::ofstream(d.in + "/" + name, std::ios::binary) << numbers(10000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = open_descriptors();
        {
            CallSwap sys;
            plan_calls(sys);
            plans().read = c.read;
            Visit v{d.in, "", 0, c.fails_at, c.reads};
            std::string out;
            if (c.listing)
                EXPECT_THROW(posix_env().list_xml(d.in, visit, &v), std::bad_alloc);
            else
                EXPECT_THROW(posix_env().read_file_locked(d.in + "/a.xml", out, 1u << 20), std::bad_alloc);
        }
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_EQ(plans().close.calls, plans().opened);
        for (const std::string& name : names) EXPECT_TRUE(unlocked(d.in + "/" + name)) << name;
    }
}

// A file of exactly the limit reads whole and one byte more fails, however
// much room the text had before.
TEST(ReadFileLocked, HoldsAtMostTheLimit) {
    struct {
        std::size_t limit, size, room;
        Status outcome;
    } cases[] = {
        {0, 0, 0, Status::ok},          {0, 1, 0, Status::failed},          {1, 1, 0, Status::ok},
        {1, 2, 0, Status::failed},      {15, 16, 0, Status::failed},        {16, 16, 0, Status::ok},
        {4096, 4096, 0, Status::ok},    {4096, 4097, 0, Status::failed},    {4096, 4097, 100000, Status::failed},
        {4096, 10, 100000, Status::ok}, {100000, 100000, 0, Status::ok},    {100000, 100001, 0, Status::failed},
        {100000, 99999, 0, Status::ok}, {100000, 100000, 200000, Status::ok},
    };
    Dirs d;
    std::string path = d.in + "/r.xml";
    for (const auto& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.size) + " bytes, room " +
                     std::to_string(c.room));
        std::string data = numbers(c.size);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
        std::string out = "stale";
        out.reserve(c.room);
        EXPECT_EQ(posix_env().read_file_locked(path, out, c.limit), c.outcome);
        EXPECT_EQ(out, c.outcome == Status::ok ? data : "");
    }
}

// The locks of other open files: an exclusive one makes a read busy, a shared
// one does not.
TEST(ReadFileLocked, BusyOnlyUnderAnExclusiveLock) {
    Dirs d;
    std::string path = d.in + "/r.xml";
    std::ofstream(path) << "reply";
    int fd = ::open(path.c_str(), O_RDONLY);
    std::string out;
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(posix_env().read_file_locked(path, out, 100), Status::busy);
    EXPECT_EQ(out, "");
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_EQ(posix_env().read_file_locked(path, out, 100), Status::ok);
    EXPECT_EQ(out, "reply");
    ::close(fd);
}

// The listing reads the folder a chunk at a time: an interrupted chunk is
// read again, and one that fails ends the listing with what it found so far.
TEST(ListXml, InterruptedGoesOnFailedStops) {
    Dirs d;
    constexpr int kReplies = 40;
    for (int i = 0; i < kReplies; ++i) std::ofstream(d.in + "/reply-" + std::to_string(100 + i) + ".xml") << i;
    std::ofstream(d.in + "/note.txt") << "not listed";
    struct {
        const char* what;
        Plan Plans::*call;
        Plan plan;
        std::size_t fewest, most;
    } cases[] = {
        {"chunks of 200 bytes",              &Plans::getdents64, {.most = 200},                                          kReplies, kReplies},
        {"first chunk interrupted",          &Plans::getdents64, {.times = 1, .error = EINTR, .most = 200},              kReplies, kReplies},
        {"a chunk interrupted part way",     &Plans::getdents64, {.pass = 2, .times = 3, .error = EINTR, .most = 200},   kReplies, kReplies},
        {"a chunk that fails part way",      &Plans::getdents64, {.pass = 2, .times = 1, .error = EIO, .most = 200},     1, kReplies - 1},
        {"first chunk fails",                &Plans::getdents64, {.times = 1, .error = EIO},                             0, 0},
        {"folder cannot be opened",          &Plans::open,       {.times = 1, .error = EACCES},                          0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CallSwap sys;
        plan_calls(sys);
        plans().*c.call = c.plan;
        std::size_t count = 0;
        std::vector<std::string> names = listing(d.in, &count);
        EXPECT_EQ(count, names.size());
        EXPECT_GE(count, c.fewest);
        EXPECT_LE(count, c.most);
        std::set<std::string> distinct(names.begin(), names.end());
        EXPECT_EQ(distinct.size(), names.size()) << "an entry listed twice";
        EXPECT_EQ(distinct.count("note.txt"), 0u);
        EXPECT_EQ(plans().close.calls, plans().opened);
    }
}

// A file system that does not give entry types (DT_UNKNOWN) lists the same
// entries: links are followed and a dangling one is left out either way.
TEST(ListXml, SameEntriesWithoutEntryTypes) {
    Dirs d;
    std::ofstream(d.in + "/plain.xml") << "1";
    std::ofstream(d.in + "/other.txt") << "2";
    ASSERT_EQ(::mkdir((d.in + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("plain.xml", (d.in + "/link.xml").c_str()), 0);
    ASSERT_EQ(::symlink((d.root + "/nowhere").c_str(), (d.in + "/dangling.xml").c_str()), 0);
    const std::set<std::string> expected = {"plain.xml", "link.xml"};
    std::vector<std::string> typed = listing(d.in);
    EXPECT_EQ(std::set<std::string>(typed.begin(), typed.end()), expected);
    CallSwap sys;
    sys->getdents64 = [](int fd, void* buf, std::size_t n) {
        long got = real_posix_calls().getdents64(fd, buf, n);
        for (long at = 0; at < got;) {
            auto* e = reinterpret_cast<struct dirent64*>(static_cast<char*>(buf) + at);
            e->d_type = DT_UNKNOWN;
            at += e->d_reclen;
        }
        return got;
    };
    std::vector<std::string> untyped = listing(d.in);
    EXPECT_EQ(std::set<std::string>(untyped.begin(), untyped.end()), expected);
}

// A host that closed its standard input, output or error never finds the
// library's files there: its next write to "standard output" would land in a
// request file. The low descriptor goes back as soon as the file has moved.
TEST(Descriptors, NeverZeroToTwo) {
    const std::vector<int> closed_sets[] = {{0, 1, 2}, {0}, {1}, {2}};
    for (const std::vector<int>& fds : closed_sets) {
        SCOPED_TRACE("closed from " + std::to_string(fds.front()) + ", " + std::to_string(fds.size()) + " of them");
        Dirs d;
        std::ofstream(d.in + "/old.xml") << "old";
        CallSwap sys;
        plan_calls(sys);
        StandardDescriptorsClosed closed(fds);
        Status created = posix_env().create_file_locked(d.in + "/new.xml", "new");
        std::string out;
        Status read = posix_env().read_file_locked(d.in + "/old.xml", out, 100);
        bool appended = posix_env().append(d.in + "/log", "line");
        std::vector<std::string> names = listing(d.in);
        bool given_back = closed.free_again();
        closed.restore();
        EXPECT_EQ(created, Status::ok);
        EXPECT_EQ(read, Status::ok);
        EXPECT_EQ(out, "old");
        EXPECT_TRUE(appended);
        EXPECT_EQ(names.size(), 2u);
        EXPECT_GE(plans().lowest, 3);
        EXPECT_TRUE(given_back);
        EXPECT_EQ(read_file(d.in + "/new.xml"), "new");
        EXPECT_EQ(read_file(d.in + "/log"), "line");
    }
}

// No descriptor free above 2: the file made on the low one is refused and
// removed again, and the low one given back.
TEST(Descriptors, NoneFreeAboveTwoFails) {
    Dirs d;
    CallSwap sys;
    sys->fcntl = [](int, int, int) {
        errno = EMFILE;
        return -1;
    };
    StandardDescriptorsClosed closed({0});
    Status st = posix_env().create_file_locked(d.in + "/new.xml", "new");
    bool given_back = closed.free_again();
    closed.restore();
    EXPECT_EQ(st, Status::failed);
    EXPECT_FALSE(d.has(d.in, "new.xml"));
    EXPECT_TRUE(given_back);
}

// Deleting tells "already gone" (someone else took the reply) from "cannot".
TEST(RemoveFile, MissingApartFromFailed) {
    Dirs d;
    std::string path = d.in + "/r.xml";
    std::ofstream(path) << "reply";
    EXPECT_EQ(posix_env().remove_file(path), Status::ok);
    EXPECT_FALSE(d.has(d.in, "r.xml"));
    EXPECT_EQ(posix_env().remove_file(path), Status::missing);
    std::ofstream(path) << "reply";
    CallSwap sys;
    plan_calls(sys);
    plans().unlink = {.times = 1, .error = EACCES};
    EXPECT_EQ(posix_env().remove_file(path), Status::failed);
    EXPECT_TRUE(d.has(d.in, "r.xml"));
}

// The lock file that reserves identifiers: one byte per identifier, held by
// one open at a time, in this process or another, and free again once its
// holder closed the file or died.
TEST(LockFile, EachByteHeldByOneOpenUntilItGoes) {
    Dirs d;
    const std::string path = d.in + "/.locks";
    mode_t saved_umask = ::umask(077);
    int a = posix_env().open_lock_file(path);
    ::umask(saved_umask);
    ASSERT_GE(a, 3);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u) << "open to the tills of every user, whatever the umask";
    int b = posix_env().open_lock_file(path);
    ASSERT_GE(b, 3);
    const uint32_t id = 99999998, other = 54881350;
    EXPECT_EQ(posix_env().lock_byte(a, id), Status::ok);
    EXPECT_EQ(posix_env().lock_byte(a, id), Status::ok) << "held already";
    EXPECT_EQ(posix_env().lock_byte(b, id), Status::busy) << "another open, the same process";
    EXPECT_EQ(posix_env().lock_byte(b, other), Status::ok);
    posix_env().unlock_byte(a, id);
    EXPECT_EQ(posix_env().lock_byte(b, id), Status::ok);
    posix_env().close_lock_file(b);
    EXPECT_EQ(posix_env().lock_byte(a, id), Status::ok);
    EXPECT_EQ(posix_env().lock_byte(a, other), Status::ok);
    posix_env().close_lock_file(a);

    // Another process holds a byte until it is killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        int fd = posix_env().open_lock_file(path);
        bool held = fd >= 0 && posix_env().lock_byte(fd, id) == Status::ok;
        if (::write(ready[1], held ? "y" : "n", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    int c = posix_env().open_lock_file(path);
    EXPECT_EQ(posix_env().lock_byte(c, id), Status::busy);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(posix_env().lock_byte(c, id), Status::ok);
    posix_env().close_lock_file(c);
    ::close(ready[0]);
    ::close(ready[1]);
}

// What stands at the lock file's path instead of it is never opened, and a
// file system without such locks reserves nothing.
TEST(LockFile, NothingPlantedIsUsedAndNoLockSupportFails) {
    Dirs d;
    std::string target = d.root + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(::symlink(target.c_str(), (d.in + "/link").c_str()), 0);
    ASSERT_EQ(::mkdir((d.in + "/folder").c_str(), 0777), 0);
    for (const char* name : {"link", "folder", "missing/lock"})
        EXPECT_EQ(posix_env().open_lock_file(d.in + "/" + name), -1) << name;
    EXPECT_EQ(read_file(target), "keep");

    int fd = posix_env().open_lock_file(d.in + "/.locks");
    ASSERT_GE(fd, 3);
    CallSwap sys;
    static int s_error, s_calls;
    sys->fcntl_lock = [](int, int, struct flock64*) {
        errno = ++s_calls == 1 ? EINTR : s_error;
        return -1;
    };
    struct {
        int error;
        Status status;
    } cases[] = {{EAGAIN, Status::busy}, {EACCES, Status::busy}, {EINVAL, Status::failed}, {ENOLCK, Status::failed}};
    for (const auto& c : cases) {
        s_error = c.error, s_calls = 0;
        EXPECT_EQ(posix_env().lock_byte(fd, 7), c.status) << std::strerror(c.error);
        EXPECT_EQ(s_calls, 2) << "EINTR is tried again";
    }
    posix_env().close_lock_file(fd);
}

// Time limits count on the monotonic clock, in 64 bits: 32 bits of
// milliseconds run out after 24.8 days of uptime.
TEST(MonotonicMs, MillisecondsOfTheMonotonicClock) {
    struct {
        time_t sec;
        long nsec;
        int64_t ms;
    } cases[] = {
        {0, 0, 0},
        {0, 999999, 0},
        {1, 1000000, 1001},
        {2147483, 647999999, 2147483647},
        {2147484, 0, 2147484000},
        {INT32_MAX, 999999999, int64_t{INT32_MAX} * 1000 + 999},
    };
    static struct timespec now;
    CallSwap sys;
    sys->clock_gettime = [](clockid_t clock, struct timespec* ts) {
        if (clock != CLOCK_MONOTONIC) return -1;
        *ts = now;
        return 0;
    };
    for (const auto& c : cases) {
        now = {c.sec, c.nsec};
        EXPECT_EQ(posix_env().monotonic_ms(), c.ms) << c.sec << " s " << c.nsec << " ns";
    }
}

// An interrupted sleep sleeps what was left of it, not the whole time again;
// any other failure ends it.
TEST(SleepMs, InterruptedSleepsTheRest) {
    static std::vector<struct timespec> asked;
    static int error;
    CallSwap sys;
    sys->nanosleep = [](const struct timespec* req, struct timespec* rem) {
        asked.push_back(*req);
        if (asked.size() == 3) return 0;
        *rem = {0, req->tv_nsec / 2};
        errno = error;
        return -1;
    };
    asked.clear();
    error = EINTR;
    posix_env().sleep_ms(1500);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].tv_sec, 1);
    EXPECT_EQ(asked[0].tv_nsec, 500000000);
    EXPECT_EQ(asked[1].tv_sec, 0);
    EXPECT_EQ(asked[1].tv_nsec, 250000000);
    EXPECT_EQ(asked[2].tv_nsec, 125000000);
    asked.clear();
    error = EINVAL;
    posix_env().sleep_ms(10);
    EXPECT_EQ(asked.size(), 1u);
}

// The executable's path, whole however long, empty when the link cannot be
// read or is longer than any real path.
TEST(ExecutablePath, WholeOrEmpty) {
    static long length;  // of the link's target; -1: the link cannot be read
    CallSwap sys;
    sys->readlink = [](const char* path, char* buf, std::size_t n) -> ssize_t {
        if (length < 0 || std::strcmp(path, "/proc/self/exe") != 0) {
            errno = ENOENT;
            return -1;
        }
        std::string target = "/" + numbers(static_cast<std::size_t>(length) - 1);
        std::size_t got = std::min(n, target.size());
        std::memcpy(buf, target.data(), got);
        return static_cast<ssize_t>(got);
    };
    struct {
        long length;
        bool whole;
    } cases[] = {
        {-1, false}, {1, true}, {255, true}, {256, true}, {257, true}, {5000, true},
        {(1 << 20) - 1, true}, {1 << 20, false},
    };
    for (const auto& c : cases) {
        length = c.length;
        std::string got = posix_env().executable_path();
        EXPECT_EQ(got, c.whole ? "/" + numbers(static_cast<std::size_t>(c.length) - 1) : "") << c.length;
    }
}
