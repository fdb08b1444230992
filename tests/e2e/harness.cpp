#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace e2e {

const char* const kDebugLog = "/tmp/lib_velmo.log";

namespace {

void remove_tree(const std::string& path) {
    if (DIR* d = ::opendir(path.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            if (e->d_type == DT_DIR) {
                ::chmod(child.c_str(), 0700);
                remove_tree(child);
            } else {
                ::unlink(child.c_str());
            }
        }
        ::closedir(d);
    }
    ::rmdir(path.c_str());
}

// The project's programs are i386; system tools such as objdump are not.
bool is_system_tool(const std::string& program) { return program.rfind("/usr/bin/", 0) == 0; }

pid_t spawn(const std::vector<std::string>& argv_in, int out_fd, int err_fd) {
    // Tests spawn from several threads at once; under user-mode emulation a
    // fork that races another thread's fork can stall the child, so forks
    // are made one at a time.
    static std::mutex fork_mutex;
    std::lock_guard<std::mutex> hold(fork_mutex);
    std::vector<std::string> argv = argv_in;
    if (*VELMO_EMULATOR && !is_system_tool(argv[0])) argv.insert(argv.begin(), {VELMO_EMULATOR, "-L", "/"});
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        if (out_fd >= 0) ::dup2(out_fd, 1);
        if (err_fd >= 0) ::dup2(err_fd, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

TempDir::TempDir() {
    char tmpl[] = "/tmp/velmo-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() { remove_tree(path_); }

Folders::Folders() {
    ::mkdir(in.c_str(), 0755);
    ::mkdir(out.c_str(), 0755);
}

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
    write_file(dir_ / "velmo_host", read_file(VELMO_HOST));
    ::chmod((dir_ / "velmo_host").c_str(), 0755);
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

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

std::size_t file_size(const std::string& path) { return read_file(path).size(); }

}  // namespace e2e
