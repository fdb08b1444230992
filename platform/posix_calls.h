// The system calls under the POSIX platform layer, as one table of function
// pointers. env_posix.cpp makes every call on the kernel through
// posix_calls(), so that a test can make one call answer EINTR, write short,
// fail part way through a file or refuse a lock, and leave the rest on the
// real system. The Env table above it replaces whole operations; this one
// reaches the retry loops and the errno mapping inside them. Only
// localtime_r, which reads the time-zone file inside the C library, stays
// outside.
//
// Every entry keeps the system call's own contract, and a replacement must
// too: a failure answers -1 with errno set as the kernel sets it, a read or
// write may move fewer bytes than asked, and a descriptor an entry hands out
// is the caller's to close.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

namespace velmo {

struct PosixCalls {
    // open(2). The mode counts only with O_CREAT.
    int (*open)(const char* path, int flags, mode_t mode);
    // close(2). The descriptor is gone whatever it answers, EINTR included.
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, std::size_t n);
    ssize_t (*write)(int fd, const void* buf, std::size_t n);
    int (*flock)(int fd, int op);
    // fcntl(2) with an integer argument (F_DUPFD_CLOEXEC). Made as the raw
    // system call: glibc's fcntl under 64-bit file offsets needs GLIBC_2.28.
    int (*fcntl)(int fd, int cmd, int arg);
    // getdents64(2): bytes of struct dirent64 records put into `buf`, 0 at the
    // end of the folder.
    long (*getdents64)(int fd, void* buf, std::size_t n);
    int (*access)(const char* path, int mode);
    int (*unlink)(const char* path);
    // readlink(2): no terminating NUL; a result of `n` may be cut short.
    ssize_t (*readlink)(const char* path, char* buf, std::size_t n);
    int (*clock_gettime)(clockid_t clock, struct timespec* ts);
    int (*nanosleep)(const struct timespec* req, struct timespec* rem);
    // fcntl(2) with a record lock (F_OFD_SETLK), its offsets 64 bits wide
    // whatever the build's off_t. Made as the raw system call, as above.
    int (*fcntl_lock)(int fd, int cmd, struct flock64* lock);
    int (*fchmod)(int fd, mode_t mode);
};

// The calls of the system itself, for putting back what a test replaced.
const PosixCalls& real_posix_calls();

// The table in use: the real calls unless a test replaced entries. Entries are
// replaced only while no other thread is inside the platform layer.
PosixCalls& posix_calls();

}  // namespace velmo
