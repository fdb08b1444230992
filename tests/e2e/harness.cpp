#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Every fork of the test programs is made here, one at a time: under
// user-mode emulation a fork that races another thread's fork can stall the
// child. The same lock covers the writing of a program's copy (see
// place_program), so that no child is ever forked while such a copy is open
// for writing.
std::mutex& fork_mutex() {
    static std::mutex m;
    return m;
}

// How many descriptors a child may have inherited, decided before the fork.
int descriptor_limit() {
    struct rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > 65536) return 65536;
    return static_cast<int>(r.rlim_cur);
}

pid_t spawn(const std::vector<std::string>& argv_in, int out_fd, int err_fd) {
    std::vector<std::string> argv = argv_in;
    if (*VELMO_EMULATOR && !is_system_tool(argv[0])) argv.insert(argv.begin(), {VELMO_EMULATOR, "-L", "/"});
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int fd_limit = descriptor_limit();
    std::lock_guard<std::mutex> hold(fork_mutex());
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on: other threads may have
        // held locks of the allocator when the process forked.
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        if (out_fd >= 0) ::dup2(out_fd, 1);
        if (err_fd >= 0) ::dup2(err_fd, 2);
        // Nothing else of the test's goes into the program: a descriptor
        // opened without O_CLOEXEC by any thread (a test's held lock, a
        // FIFO's writer) would otherwise live on in the child.
        if (::close_range(3, ~0u, 0) != 0)
            for (int fd = 3; fd < fd_limit; ++fd) ::close(fd);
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
    return pid;
}

}  // namespace

Result run(const std::vector<std::string>& argv, double timeout_s) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = spawn(argv, out[1], err[1]);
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
    int status = 0;
    ::waitpid(pid, &status, 0);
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
        int status;
        ::waitpid(pid_, &status, 0);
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
    // Read before the lock is taken; written, given its mode and closed
    // under it.
    const std::string bytes = read_file(from);
    if (bytes.empty()) throw std::runtime_error("cannot read " + from);
    std::lock_guard<std::mutex> hold(fork_mutex());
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
