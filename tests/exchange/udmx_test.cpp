// What the calls share (udmx): the call lock and the debug log's date stamp.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "env_swap.h"
#include "exchange/udmx.h"

using namespace velmo;

TEST(CallLock, TestAndSet) {
    test::EnvSwap swap;
    EXPECT_FALSE(SATLOCK());
    EXPECT_TRUE(SATLOCK());
    EXPECT_FALSE(SATUNLOCK());
    EXPECT_FALSE(SATLOCK());
    SATUNLOCK();
    SATUNLOCK();
    EXPECT_FALSE(SATLOCK());
}

// A child made by a bare fork system call while the parent held the call
// lock finds it held by a process that is not there: its first call takes
// it over, its second finds it held by the child itself.
TEST(CallLock, TakenOverInAChildOfTheHolder) {
    test::EnvSwap swap;
    ASSERT_FALSE(SATLOCK());
    pid_t child = static_cast<pid_t>(::syscall(SYS_fork));
    if (child == 0) ::_exit(!SATLOCK() && SATLOCK() ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(SATLOCK()) << "still the parent's";
    SATUNLOCK();
}

TEST(DateStamp, FixedFormWithTheMidnightRule) {
    struct {
        LocalTime t;
        const char* stamp;
    } cases[] = {
        {{2024, 3, 5, 14, 7, 9, 250}, "5-3-24 14:07:09"},
        {{2025, 12, 9, 8, 5, 3, 0}, "9-12-25 08:05:03"},
        {{2005, 7, 31, 23, 59, 59, 999}, "31-7-05 23:59:59"},
        {{2030, 1, 1, 0, 0, 0, 400}, "1-1-30"},
        {{2030, 1, 1, 0, 0, 1, 0}, "1-1-30 00:00:01"},
        {{2000, 10, 20, 0, 1, 0, 0}, "20-10-00 00:01:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(date_stamp(c.t), c.stamp);
}
