// Runs a scope under a saved and fully masked floating-point environment.
// Hosts built by Pascal compilers run with floating-point exceptions unmasked;
// nothing computed inside the library (the XML library's start-up computes a
// NaN) may trap in them. The host's environment, flags included, is restored
// on the way out.
#pragma once

#include <fenv.h>

namespace velmo {

class FpGuard {
public:
    FpGuard() { feholdexcept(&saved_); }
    ~FpGuard() { fesetenv(&saved_); }
    FpGuard(const FpGuard&) = delete;
    FpGuard& operator=(const FpGuard&) = delete;

private:
    fenv_t saved_;
};

}  // namespace velmo
