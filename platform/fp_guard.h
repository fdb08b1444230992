// Runs a scope under a saved and fully masked floating-point environment.
// Hosts built by Pascal compilers run with floating-point exceptions unmasked;
// nothing computed inside the library (the XML library's start-up computes a
// NaN) may trap in them. The host's environment, flags included, is restored
// on the way out.
#pragma once

#include <fenv.h>  // fedisableexcept: a GNU extension, declared with _GNU_SOURCE (g++ sets it)

namespace velmo {

class FpGuard {
public:
    // feholdexcept masks the x87 exceptions through a side effect of the
    // instruction that saves the environment, which some emulators of the
    // instruction set leave out: the mask is set explicitly as well.
    FpGuard() {
        feholdexcept(&saved_);
        fedisableexcept(FE_ALL_EXCEPT);
    }
    ~FpGuard() { fesetenv(&saved_); }
    FpGuard(const FpGuard&) = delete;
    FpGuard& operator=(const FpGuard&) = delete;

private:
    fenv_t saved_;
};

}  // namespace velmo
