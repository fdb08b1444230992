// POSIX implementation of the platform layer.
//
// Every system call goes through the table of platform/posix_calls.h, never
// to the C library directly, so that tests reach the loops below.
// Only calls whose glibc symbol versions are old enough for the tills' older
// distributions are used: no stat family (GLIBC_2.33 when built on Debian 12),
// no statx. Entry kinds are told apart by what open and read answer instead.
#include "platform/env.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/posix_calls.h"

namespace velmo {
namespace {

constexpr int kOpenBase = O_CLOEXEC | O_NOCTTY;

// close is never retried: the descriptor is gone even when it answers EINTR.
void robust_close(int fd) {
    int saved = errno;
    posix_calls().close(fd);
    errno = saved;
}

// Owns a descriptor that a file operation opened and closes it when it goes,
// on every way out of the operation, an exception included (a visitor that
// throws, a buffer that cannot grow): the lock taken on it goes with it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) robust_close(fd_);
    }

    bool open() const { return fd_ >= 0; }
    int get() const { return fd_; }

    // Closes it at once; false when the close reports an error, which a
    // file system may keep for then (a write that failed on a network file
    // system, a quota). The descriptor is gone either way. An interrupted
    // close (EINTR) reports no error of the file.
    bool close() {
        int rc = posix_calls().close(std::exchange(fd_, -1));
        return rc == 0 || errno == EINTR;
    }

private:
    int fd_;
};

// Never answers descriptors 0 to 2: a host that closed its standard input,
// output or error would find the file there, and its next write to "standard
// output" would land in a request file. Such a file moves above them and the
// low descriptor is closed again.
int robust_open(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = posix_calls().open(path, flags | kOpenBase, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = posix_calls().fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        int saved = errno;
        posix_calls().unlink(path);  // this open made it: no empty file stays
        errno = saved;
    }
    robust_close(fd);
    return moved;
}

// The one place where flock's errno is mapped. A file system that does not
// support advisory locks is not a reason to refuse the file.
Status robust_flock(int fd, int op) {
    int rc;
    do {
        rc = posix_calls().flock(fd, op | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return Status::ok;
    switch (errno) {
        case EWOULDBLOCK:
            return Status::busy;
        case EINVAL:
        case ENOLCK:
        case EOPNOTSUPP:
            return Status::ok;
        default:
            return Status::failed;
    }
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = posix_calls().write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;  // an error, or a write that wrote nothing
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

Status posix_create_file_locked(const std::string& path, std::string_view data) {
    // O_EXCL: the file is new, or nothing is written. It also refuses a
    // symbolic link at the path, dangling or not, so a link planted under a
    // name that a later request will take cannot redirect the write.
    Descriptor fd(robust_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (!fd.open()) return errno == EEXIST ? Status::exists : Status::failed;
    Status st = robust_flock(fd.get(), LOCK_EX);
    if (st == Status::ok && !write_all(fd.get(), data.data(), data.size())) st = Status::failed;
    if (st == Status::ok && !fd.close()) st = Status::failed;  // the close releases the lock
    // The file is this call's own: one that was not written whole goes, so
    // that nobody reads a request cut short (a full file system, an I/O
    // error, also one reported only by the close).
    if (st != Status::ok) posix_calls().unlink(path.c_str());
    return st;  // a descriptor still open closes as it goes
}

Status posix_read_file_locked(const std::string& path, std::string& out, std::size_t limit) {
    out.clear();
    // O_NONBLOCK: a FIFO without a writer opens at once and reads as empty.
    Descriptor fd(robust_open(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (!fd.open()) return Status::failed;
    Status st = robust_flock(fd.get(), LOCK_SH);
    if (st == Status::ok) {
        // Read until end of file, the room doubling as the file proves long
        // (inside the capacity the buffer already has, no new allocation);
        // one byte more than the limit tells "too large". The room is never
        // opened to the whole capacity at once: after one large entry, every
        // small one would pay for clearing it.
        std::size_t len = 0;
        for (;;) {
            if (len == out.size()) {
                std::size_t next = len + (len < 4096 ? 4096 : len);
                if (next > limit + 1) next = limit + 1;
                out.resize(next);
            }
            ssize_t r = posix_calls().read(fd.get(), &out[len], out.size() - len);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {  // EISDIR for a folder, EAGAIN for a FIFO, EIO
                st = Status::failed;
                break;
            }
            if (r == 0) break;
            len += static_cast<std::size_t>(r);
            if (len > limit) {
                st = Status::failed;
                break;
            }
        }
        out.resize(st == Status::ok ? len : 0);
    }
    return st;
}

bool ends_with_xml(const char* name, std::size_t len) {
    return len >= 4 && name[len - 4] == '.' && name[len - 3] == 'x' && name[len - 2] == 'm' &&
           name[len - 1] == 'l';
}

// The folder is read a few entries at a time, straight from the kernel
// (readdir would take in up to 32 KB of entries at its first call): a reply
// renamed into the folder while a pass is under way is still seen by that
// pass when the listing has not yet gone past its place.
constexpr std::size_t kListChunk = 1024;

std::size_t posix_list_xml(const std::string& dir, EntryVisitor visit, void* ctx) {
    Descriptor fd(robust_open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK));
    if (!fd.open()) return 0;
    std::size_t count = 0;
    std::string path;
    alignas(struct dirent64) char chunk[kListChunk];
    for (bool stop = false; !stop;) {
        long got = posix_calls().getdents64(fd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the end, or a folder that cannot be read further
        for (long at = 0; at < got && !stop;) {
            const struct dirent64* e = reinterpret_cast<const struct dirent64*>(chunk + at);
            at += e->d_reclen;
            const char* name = e->d_name;
            std::size_t len = std::char_traits<char>::length(name);
            if (!ends_with_xml(name, len)) continue;  // "." and ".." never match
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                // Follow the link: one whose target is missing is not listed.
                path.assign(dir).append("/").append(name, len);
                if (posix_calls().access(path.c_str(), F_OK) != 0) continue;
            }
            ++count;
            stop = visit(name, ctx);
        }
    }
    return count;
}

Status posix_remove_file(const std::string& path) {
    if (posix_calls().unlink(path.c_str()) == 0) return Status::ok;
    return errno == ENOENT ? Status::missing : Status::failed;
}

bool posix_exists(const std::string& path) { return posix_calls().access(path.c_str(), F_OK) == 0; }

bool posix_append(const std::string& path, std::string_view line) {
    // One open that creates or appends: no window between an existence test and
    // the open, a symbolic link planted at the path is refused, and a FIFO
    // planted there can neither block the open nor the write.
    int fd = robust_open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0) return false;
    bool ok = write_all(fd, line.data(), line.size());
    robust_close(fd);
    return ok;
}

LocalTime posix_local_now() {
    struct timespec ts {};
    posix_calls().clock_gettime(CLOCK_REALTIME, &ts);
    time_t secs = ts.tv_sec;
    struct tm tm {};
    ::localtime_r(&secs, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
    t.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
    return t;
}

int64_t posix_monotonic_ms() {
    struct timespec ts {};
    posix_calls().clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void posix_sleep_ms(unsigned ms) {
    struct timespec req {};
    req.tv_sec = static_cast<time_t>(ms / 1000);
    req.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    struct timespec rem {};
    while (posix_calls().nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

std::string posix_executable_path() {
    std::string buf(256, '\0');
    for (;;) {
        ssize_t n = posix_calls().readlink("/proc/self/exe", &buf[0], buf.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        if (buf.size() >= (1u << 20)) return std::string();  // no real path is this long
        buf.resize(buf.size() * 2);
    }
}

int posix_open_lock_file(const std::string& path) {
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK;
    // Usually the file is there already; when two processes make it at once,
    // the one whose creation is refused opens what the other made.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = robust_open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = robust_open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            // The umask of the till that happens to come first must not shut
            // the tills of other users out. The descriptor names the file this
            // call made, so nothing planted meanwhile is changed.
            int saved = errno;
            posix_calls().fchmod(fd, 0666);
            errno = saved;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// An open-file-description lock on one byte: F_OFD_SETLK conflicts between
// two opens of the file even within one process, and l_pid must be 0.
int lock_one_byte(int fd, short type, uint32_t offset) {
    struct flock64 lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    int rc;
    do {
        rc = posix_calls().fcntl_lock(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

Status posix_lock_byte(int fd, uint32_t offset) {
    if (lock_one_byte(fd, F_WRLCK, offset) == 0) return Status::ok;
    return errno == EAGAIN || errno == EACCES ? Status::busy : Status::failed;
}

void posix_unlock_byte(int fd, uint32_t offset) {
    int saved = errno;
    lock_one_byte(fd, F_UNLCK, offset);
    errno = saved;
}

void posix_close_lock_file(int fd) { robust_close(fd); }

const Env kPosixEnv = {
    posix_create_file_locked, posix_read_file_locked, posix_list_xml,       posix_remove_file,
    posix_exists,             posix_append,           posix_local_now,      posix_monotonic_ms,
    posix_sleep_ms,           posix_executable_path,  posix_open_lock_file, posix_lock_byte,
    posix_unlock_byte,        posix_close_lock_file,
};

}  // namespace

const Env& posix_env() { return kPosixEnv; }

}  // namespace velmo
