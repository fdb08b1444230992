// A host program that uses the library as a till does: it loads it with
// dlopen, looks one export up by name and calls it with the stdcall
// convention, then prints the reply text exactly as returned (no line feed
// added).
//
//   velmo_host [--lib PATH] [--fpe] [--misalign N] [--repeat N] EXPORT [ARG...]
//
// ARG: i:NUMBER (a 32-bit integer), s:TEXT, f:FILE (a text read from a file),
// x:HEX, r:COUNT:HEX, null (a null text pointer); see host_args.h.
//   --lib PATH     the library (default: libvelmo_integrador.so beside this program)
//   --fpe          unmask the invalid, divide-by-zero and overflow floating-point
//                  exceptions before loading, as a Pascal host runs
//   --misalign N   call with the stack pointer N bytes off 16-byte alignment
//   --repeat N     make the call N times; the replies are printed one per line
// After the calls it reports on standard error how many argument bytes the
// callee removed ("removed=N") and whether the floating-point exception mask
// came back unchanged ("fpe=kept" or "fpe=changed").
#include <dlfcn.h>
#include <fenv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_args.h"

using namespace velmo::tools;

namespace {

struct RawCall {
    void* fn;
    const uint32_t* args;
    uint32_t count;
    uint32_t room;  // bytes reserved below the 16-byte aligned stack pointer
};

// Calls `fn` with `count` 32-bit stack arguments, first argument at the lowest
// address, and the stack pointer at the call `misalign` bytes off 16-byte
// alignment. Answers the result and how many bytes the callee popped.
const char* call_stdcall(void* fn, const std::vector<uint32_t>& args, uint32_t misalign, uint32_t& removed) {
    RawCall c{fn, args.data(), static_cast<uint32_t>(args.size()),
              ((static_cast<uint32_t>(args.size()) * 4 + 15) & ~15u) + misalign};
    const char* result;
    uint32_t delta;
    // The stack pointer moves first and the arguments go above it: i386 has
    // no red zone, so a signal handler may overwrite anything below it.
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "movl %%esp, %%edi\n\t"
        "andl $-16, %%edi\n\t"
        "subl 12(%%ebx), %%edi\n\t"
        "movl %%edi, %%esp\n\t"
        "movl 4(%%ebx), %%eax\n\t"
        "xorl %%ecx, %%ecx\n\t"
        "1:\n\t"
        "cmpl 8(%%ebx), %%ecx\n\t"
        "jae 2f\n\t"
        "movl (%%eax,%%ecx,4), %%edx\n\t"
        "movl %%edx, (%%esp,%%ecx,4)\n\t"
        "incl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *(%%ebx)\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %%edi, %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=c"(delta)
        : "b"(&c)
        : "edx", "esi", "edi", "memory", "cc");
    removed = delta;
    return result;
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmo_host [--lib PATH] [--fpe] [--misalign N] [--repeat N] EXPORT "
                 "[i:NUMBER|s:TEXT|f:FILE|x:HEX|r:COUNT:HEX|null]...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lib = default_library(argv[0]);
    bool fpe = false;
    uint32_t misalign = 0;
    long repeat = 1;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string opt = argv[i];
        if (opt == "--fpe") {
            fpe = true;
        } else if (i + 1 < argc && opt == "--lib") {
            lib = argv[++i];
        } else if (i + 1 < argc && opt == "--misalign") {
            misalign = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)) & 15u;
        } else if (i + 1 < argc && opt == "--repeat") {
            repeat = std::strtol(argv[++i], nullptr, 10);
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();
    const char* name = argv[i++];

    // Texts live until exit; the library only borrows them.
    CallArgs call_args;
    for (std::string error; i < argc; ++i) {
        if (!call_args.add(argv[i], error)) {
            std::fprintf(stderr, "velmo_host: %s\n", error.c_str());
            return usage();
        }
    }
    const std::vector<uint32_t>& args = call_args.slots();

    if (fpe) feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
    int mask_before = fegetexcept();

    void* handle = open_library("velmo_host", lib);
    if (handle == nullptr) return 3;
    void* fn = export_address("velmo_host", handle, name);
    if (fn == nullptr) return 4;

    uint32_t removed = 0;
    for (long k = 0; k < repeat; ++k) {
        const char* reply = call_stdcall(fn, args, misalign, removed);
        if (reply == nullptr) {
            std::fprintf(stderr, "velmo_host: null reply\n");
            return 5;
        }
        std::fwrite(reply, 1, std::strlen(reply), stdout);
        if (repeat > 1) std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    std::fprintf(stderr, "removed=%u fpe=%s\n", removed, fegetexcept() == mask_before ? "kept" : "changed");
    dlclose(handle);
    return 0;
}
