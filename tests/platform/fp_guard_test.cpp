// The floating-point guard around everything the library runs for a host
// that unmasks floating-point exceptions, as Pascal-built tills do.
#include <gtest/gtest.h>

#include <fenv.h>

#include "platform/fp_guard.h"

using namespace velmo;

namespace {
unsigned short x87_status() {
    unsigned short sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}
}  // namespace

TEST(FpGuard, MasksEveryExceptionInsideAndGivesTheHostsEnvironmentBack) {
    fenv_t host;
    fegetenv(&host);
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    const int mask = fegetexcept();
    {
        FpGuard guard;
        EXPECT_EQ(fegetexcept(), 0);
        volatile double zero = 0.0;
        volatile double nan = zero / zero;  // traps the host unless masked
        (void)nan;
        EXPECT_NE(fetestexcept(FE_INVALID), 0);
    }
    EXPECT_EQ(fegetexcept(), mask);
    EXPECT_EQ(fetestexcept(FE_ALL_EXCEPT), 0);
    // No exception left pending for the host's next instruction (the x87
    // error-summary bit), which would trap or, with no flag to show for it,
    // stall the host for good.
    EXPECT_EQ(x87_status() & 0x80, 0);
    fesetenv(&host);
}
