// A host program for the cases that a till's own threads, forks, unloads and
// clock changes bring about. It loads the library as a till does, from the
// path given, and finds mfe.ini beside itself like any host.
//
//   velmo_probe --lib PATH [--freeze HH:MM:SS.mmm] [--step SECONDS] [--repeat N] CASE ...
//
//   call SESSION
//            ConsultarSAT(SESSION); prints the reply
//   invoke EXPORT ARG...
//            calls EXPORT with the arguments as velmo_host takes them
//            (host_args.h); prints the reply
//   threads N SESSION
//            N threads, released at one instant, each call
//            ConsultarSAT(SESSION + k) once, k = 0..N-1; prints the replies
//            one per line in the order of k
//   thread   a worker thread calls ConsultarSAT(SESSION) and ends; the main
//            thread then reads the text the worker was given and prints it
//   reload   calls, unloads the library, puts mfe.ini.next in place of
//            mfe.ini, loads the library again and calls; prints both replies
//            on lines of their own, then "unloaded" or "still loaded"
//   fork SESSION INPUT
//            a worker thread calls ConsultarSAT(SESSION) and, once its
//            request file stands in INPUT, the main thread forks; the child
//            calls ConsultarSAT(SESSION + 1) and prints its reply; then the
//            worker's reply is printed
//   rawfork SESSION INPUT
//            the same, the child made by the bare fork system call, which
//            runs no fork handler of the C library or of anyone else
//   killed SESSION INPUT
//            a worker thread calls ConsultarSAT(SESSION); once its request
//            file stands in INPUT the process kills itself (SIGKILL), the
//            call still waiting
//   --repeat the call of `call` or `invoke` is made N times, each reply
//            printed on a line of its own
//   --freeze the wall clock stands at that time of day, today
//   --step   the wall clock jumps by SECONDS after its first reading
// Both clock options change CLOCK_REALTIME alone: the probe defines
// clock_gettime, which the library's calls reach before the C library's.
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "host_args.h"

namespace {

bool g_freeze = false;
long g_frozen_sec = 0, g_frozen_nsec = 0;
long g_step = 0;
std::atomic<int> g_wall_reads{0};

int real_clock_gettime(clockid_t clock, struct timespec* ts) {
    return static_cast<int>(::syscall(SYS_clock_gettime, clock, ts));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* ts) {
    int rc = real_clock_gettime(clock, ts);
    if (rc != 0 || clock != CLOCK_REALTIME) return rc;
    if (g_freeze) {
        ts->tv_sec = g_frozen_sec;
        ts->tv_nsec = g_frozen_nsec;
    } else if (g_step != 0 && g_wall_reads.fetch_add(1) > 0) {
        ts->tv_sec += g_step;
    }
    return 0;
}

namespace {

using consultar_t = const char* __attribute__((stdcall)) (*)(int);

const char* g_argv0 = nullptr;
void* g_lib = nullptr;
consultar_t g_consultar = nullptr;
int g_session = 1;

bool load(const char* path) {
    g_lib = velmo::tools::open_library("velmo_probe", path);
    if (g_lib == nullptr) return false;
    g_consultar = reinterpret_cast<consultar_t>(::dlsym(g_lib, "ConsultarSAT"));
    return g_consultar != nullptr;
}

void* worker(void* out) {
    *static_cast<const char**>(out) = g_consultar(g_session);
    return nullptr;
}

// Whether a request file stands in the folder.
bool has_request(const std::string& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (struct dirent* e = ::readdir(d)) {
        std::size_t n = std::strlen(e->d_name);
        found = found || (n > 4 && std::strcmp(e->d_name + n - 4, ".xml") == 0);
    }
    ::closedir(d);
    return found;
}

// Prints one reply; on a line of its own when there are several.
void print_reply(const char* reply, bool own_line) {
    std::fputs(reply == nullptr ? "(null)" : reply, stdout);
    if (own_line) std::fputc('\n', stdout);
}

int case_invoke(const char* export_name, char** words, int count, long repeat) {
    void* fn = velmo::tools::export_address("velmo_probe", g_lib, export_name);
    if (fn == nullptr) return 4;
    velmo::tools::CallArgs args;
    for (int k = 0; k < count; ++k) {
        std::string error;
        if (!args.add(words[k], error)) {
            std::fprintf(stderr, "velmo_probe: %s\n", error.c_str());
            return 2;
        }
    }
    for (long k = 0; k < repeat; ++k) print_reply(velmo::tools::call_export(fn, args.slots()), repeat > 1);
    return 0;
}

int case_threads(int count) {
    std::vector<std::string> replies(static_cast<std::size_t>(count));
    std::latch start(count);
    std::vector<std::thread> threads;
    for (int k = 0; k < count; ++k)
        threads.emplace_back([&, k] {
            start.arrive_and_wait();
            replies[static_cast<std::size_t>(k)] = g_consultar(g_session + k);
        });
    for (std::thread& t : threads) t.join();
    for (const std::string& r : replies) print_reply(r.c_str(), true);
    return 0;
}

int case_thread() {
    const char* reply = nullptr;
    pthread_t t;
    if (::pthread_create(&t, nullptr, worker, &reply) != 0) return 6;
    ::pthread_join(t, nullptr);
    // The worker has ended: its text must still be there, whole.
    std::string copy(reply);
    std::fputs(copy.c_str(), stdout);
    return 0;
}

int case_reload(const char* lib) {
    std::printf("%s\n", g_consultar(g_session));
    ::dlclose(g_lib);
    bool unloaded = ::dlopen(lib, RTLD_NOW | RTLD_NOLOAD) == nullptr;
    std::string folder = velmo::tools::own_folder(g_argv0);
    if (::rename((folder + "/mfe.ini.next").c_str(), (folder + "/mfe.ini").c_str()) != 0) return 7;
    if (!load(lib)) return 3;
    std::printf("%s\n", g_consultar(g_session));
    std::printf("%s\n", unloaded ? "unloaded" : "still loaded");
    return 0;
}

int case_fork(const std::string& input, bool bare) {
    const char* reply = nullptr;
    pthread_t t;
    if (::pthread_create(&t, nullptr, worker, &reply) != 0) return 6;
    // The worker is inside its call once its request file stands there.
    while (!has_request(input)) ::usleep(1000);
    std::fflush(stdout);
    pid_t child = bare ? static_cast<pid_t>(::syscall(SYS_fork)) : ::fork();
    if (child == 0) {
        std::printf("child: %s\n", g_consultar(g_session + 1));
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::pthread_join(t, nullptr);
    std::printf("parent: %s\n", reply);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 8;
}

int case_killed(const std::string& input) {
    const char* reply = nullptr;
    pthread_t t;
    if (::pthread_create(&t, nullptr, worker, &reply) != 0) return 6;
    while (!has_request(input)) ::usleep(1000);
    ::kill(::getpid(), SIGKILL);
    return 9;
}

}  // namespace

int main(int argc, char** argv) {
    g_argv0 = argv[0];
    const char* lib = nullptr;
    long repeat = 1;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        std::string opt = argv[i];
        if (opt == "--lib") {
            lib = argv[i + 1];
        } else if (opt == "--freeze") {
            int h = 0, m = 0, s = 0, ms = 0;
            if (std::sscanf(argv[i + 1], "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return 2;
            struct timespec now {};
            real_clock_gettime(CLOCK_REALTIME, &now);
            time_t secs = now.tv_sec;
            struct tm tm {};
            ::localtime_r(&secs, &tm);
            tm.tm_hour = h, tm.tm_min = m, tm.tm_sec = s, tm.tm_isdst = -1;
            g_frozen_sec = static_cast<long>(::mktime(&tm));
            g_frozen_nsec = ms * 1000000L;
            g_freeze = true;
        } else if (opt == "--step") {
            g_step = std::strtol(argv[i + 1], nullptr, 10);
        } else if (opt == "--repeat") {
            repeat = std::strtol(argv[i + 1], nullptr, 10);
        } else {
            return 2;
        }
    }
    if (lib == nullptr || i >= argc) {
        std::fprintf(stderr, "usage: velmo_probe --lib PATH [--freeze T] [--step S] [--repeat N] CASE ...\n");
        return 2;
    }
    std::string which = argv[i++];
    if (!load(lib)) return 3;
    if (which == "invoke" && i < argc) {
        int rc = case_invoke(argv[i], argv + i + 1, argc - i - 1, repeat);
        std::fflush(stdout);
        return rc;
    }
    int count = 0;
    if (which == "threads" && i < argc) count = std::atoi(argv[i++]);
    if (i < argc) g_session = std::atoi(argv[i++]);
    int rc = 2;
    if (which == "call") {
        for (long k = 0; k < repeat; ++k) print_reply(g_consultar(g_session), repeat > 1);
        rc = 0;
    } else if (which == "thread") {
        rc = case_thread();
    } else if (which == "threads" && count > 0) {
        rc = case_threads(count);
    } else if (which == "reload") {
        rc = case_reload(lib);
    } else if (which == "killed" && i < argc) {
        rc = case_killed(argv[i]);
    } else if ((which == "fork" || which == "rawfork") && i < argc) {
        rc = case_fork(argv[i], which == "rawfork");
    }
    std::fflush(stdout);
    return rc;
}
