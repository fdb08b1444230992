// The real system calls under the POSIX platform layer, and the table in use.
#include "platform/posix_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmo {
namespace {

// open is variadic in the C library; the table has the fixed form.
int sys_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

int sys_fcntl(int fd, int cmd, int arg) { return static_cast<int>(::syscall(SYS_fcntl64, fd, cmd, arg)); }

// fcntl64 takes the 64-bit lock structure for the open-file-description
// commands on a 32-bit kernel and on a 64-bit kernel's 32-bit entry alike.
int sys_fcntl_lock(int fd, int cmd, struct flock64* lock) {
    return static_cast<int>(::syscall(SYS_fcntl64, fd, cmd, lock));
}

// glibc 2.17 has no getdents64 of its own.
long sys_getdents64(int fd, void* buf, std::size_t n) { return ::syscall(SYS_getdents64, fd, buf, n); }

// constexpr: both tables are filled in before any code of the library runs,
// the load-time start-up included.
constexpr PosixCalls kRealCalls = {
    sys_open,       ::close,  ::read,   ::write,    ::flock,         sys_fcntl,
    sys_getdents64, ::access, ::unlink, ::readlink, ::clock_gettime, ::nanosleep,
    sys_fcntl_lock, ::fchmod,
};

PosixCalls g_calls = kRealCalls;

}  // namespace

const PosixCalls& real_posix_calls() { return kRealCalls; }
PosixCalls& posix_calls() { return g_calls; }

}  // namespace velmo
