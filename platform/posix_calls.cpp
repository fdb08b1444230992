// The real system calls under the POSIX platform layer, and the table in use.
#include "platform/posix_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmo {
namespace {

// open is variadic in the C library; the table has the fixed form.
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int sys_fcntl(int fd, int cmd, int arg) { return static_cast<int>(::syscall(SYS_fcntl64, fd, cmd, arg)); }

// glibc 2.17 has no getdents64 of its own.
long sys_getdents64(int fd, void* buf, std::size_t n) { return ::syscall(SYS_getdents64, fd, buf, n); }

// constexpr: both tables are filled in before any code of the library runs,
// the load-time start-up included.
constexpr PosixCalls kRealCalls = {
    sys_open,       ::close,  ::read,   ::write,    ::flock,         sys_fcntl,
    sys_getdents64, ::access, ::unlink, ::readlink, ::clock_gettime, ::nanosleep,
};

PosixCalls g_calls = kRealCalls;

}  // namespace

const PosixCalls& real_posix_calls() { return kRealCalls; }
PosixCalls& posix_calls() { return g_calls; }

}  // namespace velmo
