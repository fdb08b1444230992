// The harness's own promises that the end-to-end tests lean on and that a
// fault would turn into failures far from their cause: a program placed in a
// test's folder runs at once while other threads start programs, and a child
// takes none of the test's descriptors along.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "e2e/harness.h"
#include "e2e/parallel.h"

using namespace e2e;

namespace {

struct Placing {
    const char* name;
    void (*place)(const std::string& from, const std::string& to);
};

// The copy is what a link falls back to across file systems; it is written
// while other threads start programs, none of which may hold it open.
const Placing kPlacings[] = {
    {"Placed", place_program},
    {"Copied", copy_program},
};

}  // namespace

TEST(Harness, AProgramPlacedWhileOtherThreadsStartProgramsRunsAtOnce) {
    for (const Placing& p : kPlacings) {
        SCOPED_TRACE(p.name);
        parallel_for(24, [&](std::size_t) {
            TempDir dir;
            p.place(VELMO_HOST, dir / "velmo_host");
            // Without an export the host answers its usage line and 2; a
            // program that cannot be run answers 127.
            Result r = run({dir / "velmo_host"}, 60);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("usage: velmo_host"), std::string::npos) << r.err;
        });
    }
}

TEST(Harness, AChildTakesNoDescriptorOfTheTestAlong) {
    // As a test holds a lock or a FIFO's writer: opened without O_CLOEXEC.
    int base = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(base, 0);
    int held = ::fcntl(base, F_DUPFD, 200);
    ::close(base);
    ASSERT_GE(held, 200);
    Result r = run({"/usr/bin/readlink", "/proc/self/fd/" + std::to_string(held)});
    ::close(held);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
}
