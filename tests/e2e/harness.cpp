#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace e2e {

const char* const kDebugLog = "/tmp/lib_velmo.log";

std::vector<std::string> requests_in(const std::string& input) {
    std::vector<std::string> names;
    for (std::string& name : list_dir(input))
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".xml") == 0) names.push_back(std::move(name));
    return names;
}

namespace {

// The project's programs are i386; system tools such as objdump are not.
bool is_system_tool(const std::string& program) { return program.rfind("/usr/bin/", 0) == 0; }

// Every child of the tests is forked by one helper process, the spawner: it
// is forked from the test process before main, while that has one thread,
// and it never starts a thread of its own. A process forked while other
// threads run inherits whatever locks they held at that instant; under
// user-mode emulation that includes the emulator's own, and such forks have
// left children stalled before they ran their program, and the test process
// itself stalled after them. The tests' threads only talk to the spawner,
// one request at a time, over a socket.
//
// A request is a Header, carrying the descriptors that become the child's
// standard output and error, then for a spawn the arguments, each ending in
// a NUL. The answer is a Reply. The spawner reaps a child only when asked,
// so a child's id names no other process until its wait has been answered.
class Spawner {
public:
    Spawner() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pair[0]);
            serve(pair[1]);
        }
        ::close(pair[1]);
        if (pid > 0) {
            socket_ = pair[0];
            pid_ = pid;
        } else {
            ::close(pair[0]);
        }
    }
    ~Spawner() {
        if (socket_ < 0) return;
        ::close(socket_);  // the spawner reads the end and leaves
        ::waitpid(pid_, nullptr, 0);
    }
    Spawner(const Spawner&) = delete;
    Spawner& operator=(const Spawner&) = delete;

    // The child's id, or -1 when it could not be forked.
    pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
        std::string payload;
        for (const std::string& a : argv) payload.append(a).push_back('\0');
        Header h{kSpawn, 0, static_cast<uint32_t>(payload.size()), 0};
        int fds[2];
        int count = 0;
        if (out_fd >= 0) {
            h.flags |= kHasOut;
            fds[count++] = out_fd;
        }
        if (err_fd >= 0) {
            h.flags |= kHasErr;
            fds[count++] = err_fd;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        Reply r{};
        if (!send_header(h, fds, count) || !send_all(socket_, payload.data(), payload.size()) || !receive(r)) return -1;
        return r.pid;
    }

    // Whether the child has ended (its wait status then in `status`);
    // `block` waits for its end.
    bool wait(pid_t pid, bool block, int& status) {
        Header h{kWait, pid, 0, block ? 0u : kNoHang};
        std::lock_guard<std::mutex> hold(mutex_);
        Reply r{};
        if (!send_header(h, nullptr, 0) || !receive(r)) return true;  // no spawner: nothing to wait for
        status = r.status;
        return r.pid != 0;
    }

private:
    enum Kind : uint32_t { kSpawn = 1, kWait = 2 };
    enum Flags : uint32_t { kHasOut = 1, kHasErr = 2, kNoHang = 4 };
    struct Header {
        uint32_t kind;
        int32_t pid;
        uint32_t size;
        uint32_t flags;
    };
    struct Reply {
        int32_t pid;  // the child's for a spawn; for a wait, the reaped one's, 0 or -1
        int32_t status;
    };

    bool send_header(const Header& h, const int* fds, int count) {
        if (socket_ < 0) return false;
        struct iovec iov = {const_cast<Header*>(&h), sizeof h};
        alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
        struct msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (count > 0) {
            msg.msg_control = control;
            msg.msg_controllen = CMSG_SPACE(static_cast<std::size_t>(count) * sizeof(int));
            struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(static_cast<std::size_t>(count) * sizeof(int));
            std::memcpy(CMSG_DATA(c), fds, static_cast<std::size_t>(count) * sizeof(int));
        }
        ssize_t w;
        do {
            w = ::sendmsg(socket_, &msg, MSG_NOSIGNAL);
        } while (w < 0 && errno == EINTR);
        return w == static_cast<ssize_t>(sizeof h);
    }

    bool receive(Reply& r) { return read_all(socket_, reinterpret_cast<char*>(&r), sizeof r); }

    static bool read_all(int fd, char* p, std::size_t n) {
        while (n > 0) {
            ssize_t got = ::read(fd, p, n);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    static bool send_all(int fd, const void* data, std::size_t n) {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    // The header, and the descriptors that came with it (-1 where none).
    static bool receive_header(int sock, Header& h, int& out_fd, int& err_fd) {
        out_fd = err_fd = -1;
        struct iovec iov = {&h, sizeof h};
        alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        struct msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t got;
        do {
            got = ::recvmsg(sock, &msg, MSG_WAITALL | MSG_CMSG_CLOEXEC);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof h)) return false;
        int fds[2] = {-1, -1};
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            std::memcpy(fds, CMSG_DATA(c), std::min<std::size_t>(n, 2) * sizeof(int));
        }
        int next = 0;
        if (h.flags & kHasOut) out_fd = fds[next++];
        if (h.flags & kHasErr) err_fd = fds[next];
        return true;
    }

    // The spawner's whole life: one request after the other, until the test
    // process closes its end (or ends).
    [[noreturn]] static void serve(int sock) {
        for (;;) {
            Header h{};
            int out_fd, err_fd;
            if (!receive_header(sock, h, out_fd, err_fd)) ::_exit(0);
            Reply r{-1, 0};
            if (h.kind == kSpawn) {
                std::string payload(h.size, '\0');
                if (!read_all(sock, payload.data(), payload.size())) ::_exit(0);
                r.pid = fork_child(payload, out_fd, err_fd);
            } else if (h.kind == kWait) {
                int status = 0;
                pid_t got;
                do {
                    got = ::waitpid(h.pid, &status, (h.flags & kNoHang) ? WNOHANG : 0);
                } while (got < 0 && errno == EINTR);
                r.pid = got;
                r.status = status;
            }
            if (out_fd >= 0) ::close(out_fd);
            if (err_fd >= 0) ::close(err_fd);
            if (!send_all(sock, &r, sizeof r)) ::_exit(0);
        }
    }

    static pid_t fork_child(const std::string& payload, int out_fd, int err_fd) {
        std::vector<char*> args;
        for (std::size_t at = 0; at < payload.size(); at = payload.find('\0', at) + 1)
            args.push_back(const_cast<char*>(payload.data() + at));
        if (args.empty()) return -1;
        args.push_back(nullptr);
        pid_t pid = ::fork();
        if (pid != 0) return pid;
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        if (out_fd >= 0) ::dup2(out_fd, 1);
        if (err_fd >= 0) ::dup2(err_fd, 2);
        // Nothing else goes into the program: not the spawner's socket, nor
        // any descriptor it was handed.
        if (::close_range(3, ~0u, 0) != 0)
            for (int fd = 3; fd < 65536; ++fd) ::close(fd);
        // A file that some process holds open for writing cannot be run:
        // try again for a moment, as the kernel may still be closing it.
        struct timespec pause = {0, 1000000};
        for (int attempt = 0; attempt < 8; ++attempt) {
            ::execv(args[0], args.data());
            if (errno != ETXTBSY) break;
            ::nanosleep(&pause, nullptr);
            pause.tv_nsec *= 2;
        }
        ::_exit(127);
    }

    std::mutex mutex_;
    int socket_ = -1;
    pid_t pid_ = -1;
};

// Made during static initialisation, before any test starts a thread.
Spawner g_spawner;

pid_t spawn(const std::vector<std::string>& argv_in, int out_fd, int err_fd) {
    std::vector<std::string> argv = argv_in;
    if (*VELMO_EMULATOR && !is_system_tool(argv[0])) argv.insert(argv.begin(), {VELMO_EMULATOR, "-L", "/"});
    pid_t pid = g_spawner.spawn(argv, out_fd, err_fd);
    if (pid < 0) throw std::runtime_error("cannot start " + argv_in[0]);
    return pid;
}

// Waits for a child's end: `grace_ms` for it to end by itself, then it is
// killed. The wait status.
int reap(pid_t pid, int grace_ms) {
    int status = 0;
    for (int waited = 0; waited < grace_ms; waited += 5) {
        if (g_spawner.wait(pid, false, status)) return status;
        ::usleep(5000);
    }
    ::kill(pid, SIGKILL);
    g_spawner.wait(pid, true, status);
    return status;
}

}  // namespace

Result run(const std::vector<std::string>& argv, double timeout_s) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = -1;
    try {
        pid = spawn(argv, out[1], err[1]);
    } catch (...) {
        for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
        throw;
    }
    ::close(out[1]);
    ::close(err[1]);
    Result r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    bool killed = false;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // A program whose output has ended is ending too; one that lingers past
    // the time limit is killed.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int status = reap(pid, killed ? 0 : static_cast<int>(std::max<long long>(left.count(), 0)));
    r.status = (!killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

Simulator::Simulator(const std::string& input, const std::string& output, const std::string& mode,
                     const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {VELMO_SIM, "--input", input, "--output", output, "--mode", mode,
                                     "--seconds", "300"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = spawn(argv, -1, -1);
}

Simulator::~Simulator() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        reap(pid_, 10000);
    }
}

Till::Till(const std::string& ini_text) {
    // The host finds mfe.ini beside /proc/self/exe, which for a hard link
    // is the linked path: the till's folder.
    place_program(VELMO_HOST, dir_ / "velmo_host");
    if (!ini_text.empty()) write_file(dir_ / "mfe.ini", ini_text);
}

Result Till::call(const std::string& export_name, const std::vector<std::string>& args,
                  const std::vector<std::string>& options, double timeout_s) const {
    std::vector<std::string> argv = {dir_ / "velmo_host", "--lib", VELMO_LIB};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(export_name);
    argv.insert(argv.end(), args.begin(), args.end());
    Result r = run(argv, timeout_s);
    // Under user-mode emulation and heavy load a host process has been seen
    // to stall silently: a call that printed nothing and was killed is made
    // once more. A real hang hangs again and still fails the test.
    if (*VELMO_EMULATOR && r.status == -1 && r.out.empty() && r.err.empty()) r = run(argv, timeout_s);
    return r;
}

std::string ini_for(const std::string& input, const std::string& output, const std::string& more_default,
                    const std::string& timeout_section) {
    std::string s = "[DEFAULT]\nINPUT_DIR=" + input + "\nOUTPUT_DIR=" + output + "\n" + more_default;
    if (!timeout_section.empty()) s += "[TIMEOUT]\n" + timeout_section;
    return s;
}

void place_program(const std::string& from, const std::string& to) {
    // A link shares the built file's mode, which stays untouched: it serves
    // when it already lets every user read and run the file.
    struct stat st{};
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::stat(to.c_str(), &st) == 0 && (st.st_mode & 0755) == 0755) return;
        ::unlink(to.c_str());
    }
    // Another file system (EXDEV), a link refused (EPERM under
    // protected_hardlinks) or a stricter mode.
    copy_program(from, to);
}

void copy_program(const std::string& from, const std::string& to) {
    // Only this process holds the copy open for writing while it is
    // written: the children are the spawner's, which was forked before the
    // copy was opened and is handed no descriptor but a child's output.
    const std::string bytes = read_file(from);
    if (bytes.empty()) throw std::runtime_error("cannot read " + from);
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) throw std::runtime_error("cannot create " + to + ": " + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == bytes.size() && ::fchmod(fd, 0755) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(to.c_str());
        throw std::runtime_error("cannot write " + to);
    }
}

std::size_t file_size(const std::string& path) { return read_file(path).size(); }

}  // namespace e2e
