// A multi-threaded host program: it loads the library with dlopen as a till
// does and makes many calls in one process, either from a script or as a
// load of mixed operations on several threads.
//
//   velmo_load [--lib PATH] --exports
//       prints each export as "NAME METHOD SIGNATURE" (METHOD "-" when the
//       export writes no request; SIGNATURE one letter per argument: n the
//       session number, i an integer, c an activation code, t a text)
//   velmo_load [--lib PATH] --script FILE
//       runs the calls of FILE, one a line: EXPORT ARG..., ARG being i:NUMBER,
//       null, x:HEX (the bytes), r:COUNT:HEX (COUNT bytes repeating HEX), or
//       s:TEXT and f:FILE as velmo_host takes them (host_args.h); prints
//       each reply in hex on a line of its own
//   velmo_load [--lib PATH] --threads N --calls M [--session-base B]
//              [--warmup W] [--lead EXPORT] [--slow-reader]
//       W calls on the main thread, then N threads making M calls each of the
//       writing operations in turn, each with a session number of its own,
//       against the simulated Integrador; each reply must be the simulator's
//       reply to that very call. --lead first starts one call of EXPORT
//       (session 999999) that holds the call lock while the threads queue.
//       --slow-reader: thread 0 reads every 25th reply only 150 ms after the
//       call returned, while the other threads' calls go on.
//       Prints key=value figures and a "wrong SESSION EXPORT HEXREPLY" line
//       for each reply that was not the call's own.
// The library is given --lib, or libvelmo_integrador.so beside this program.
#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_args.h"

using namespace velmo::tools;

namespace {

struct Export {
    const char* name;
    const char* method;  // null: writes no request
    const char* sig;
};

//  export                             method                           signature
const Export kExports[] = {
    {"AtivarSAT",                     "AtivarSAT",                     "nicti"},
    {"ComunicarCertificadoICPBRASIL", nullptr,                         "nct"},
    {"EnviarDadosVenda",              "EnviarDadosVenda",              "nct"},
    {"CancelarUltimaVenda",           "CancelarUltimaVenda",           "nctt"},
    {"ConsultarSAT",                  "ConsultarMFe",                  "n"},
    {"TesteFimAFim",                  "TesteFimAFim",                  "nct"},
    {"ConsultarStatusOperacional",    "ConsultarStatusOperacional",    "nc"},
    {"ConsultarStatusOperacionalMFE", "ConsultarStatusOperacionalMFE", "nc"},
    {"ConsultarNumeroSessao",         "ConsultarNumeroSessao",         "nci"},
    {"ConfigurarInterfaceDeRede",     "ConfigurarInterfaceDeRede",     "nct"},
    {"ConfigurarInterfaceDeRedeMFE",  "ConfigurarInterfaceDeRedeMFE",  "nct"},
    {"AssociarAssinatura",            "AssociarAssinatura",            "nctt"},
    {"AtualizarSoftwareSAT",          "AtualizarSoftwareSAT",          "nc"},
    {"ExtrairLogs",                   "ExtrairLogs",                   "nc"},
    {"BloquearSAT",                   "BloquearSAT",                   "nc"},
    {"DesbloquearSAT",                "DesbloquearSAT",                "nc"},
    {"TrocarCodigoDeAtivacao",        "TrocarCodigoDeAtivacao",        "ncicc"},
    {"SetDriver",                     nullptr,                         "tt"},
};

using A = uint32_t;

const Export* find_export(const std::string& name) {
    for (const Export& e : kExports)
        if (name == e.name) return &e;
    return nullptr;
}

std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) out.append({digits[c >> 4], digits[c & 15]});
    return out;
}

int fd_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (struct dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n - 1;  // the listing's own descriptor
}

long rss_kb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

long heap_in_use() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

void print_resources(const char* when) {
    std::printf("fds_%s=%d rss_kb_%s=%ld heap_%s=%ld\n", when, fd_count(), when, rss_kb(), when, heap_in_use());
}

// ------------------------------------------------------------------- script

int run_script(void* lib, const char* file) {
    std::ifstream in(file);
    if (!in) {
        std::fprintf(stderr, "velmo_load: cannot read %s\n", file);
        return 2;
    }
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, word;
        if (!(words >> name)) continue;
        void* fn = export_address("velmo_load", lib, name);
        if (fn == nullptr) return 4;
        CallArgs args;
        for (std::string error; words >> word;) {
            if (!args.add(word, error)) {
                std::fprintf(stderr, "velmo_load: %s\n", error.c_str());
                return 2;
            }
        }
        const char* reply = call_export(fn, args.slots());
        if (reply == nullptr) {
            std::fprintf(stderr, "velmo_load: null reply from %s\n", name.c_str());
            return 5;
        }
        std::printf("%s\n", hex(reply).c_str());
        std::fflush(stdout);
    }
    return 0;
}

// --------------------------------------------------------------------- load

struct Planned {
    const Export* e;
    int32_t session;
    std::vector<std::string> texts;
    std::vector<A> args;
    std::string expected;
};

// Call k of a thread: the writing operations in turn, the session number
// first, small integers, codes and texts of their own; every 50th call
// carries a sale text of 64 KB.
Planned plan(int32_t session, long k) {
    static std::vector<const Export*> writing = [] {
        std::vector<const Export*> v;
        for (const Export& e : kExports)
            if (e.method != nullptr) v.push_back(&e);
        return v;
    }();
    Planned p;
    p.e = writing[static_cast<std::size_t>(session) % writing.size()];
    p.session = session;
    std::size_t letters = std::strlen(p.e->sig);
    p.texts.reserve(letters);
    for (std::size_t i = 0; i < letters; ++i) {
        char s = p.e->sig[i];
        if (s == 'n') {
            p.args.push_back(static_cast<A>(session));
        } else if (s == 'i') {
            p.args.push_back(static_cast<A>(k % 100));
        } else {
            std::string text = s == 'c' ? "codigo-" + std::to_string(session)
                                        : "texto " + std::to_string(session) + " <&]]> " +
                                              (k % 50 == 49 ? std::string(65536, 'v') : std::string());
            p.texts.push_back(std::move(text));
            p.args.push_back(reinterpret_cast<A>(p.texts.back().c_str()));
        }
    }
    p.expected = std::to_string(session) + "|" + p.e->method + "|Resposta do Integrador simulado";
    return p;
}

struct Tally {
    std::atomic<long> right{0}, wrong{0}, max_ms{0}, min_first_ms{1L << 30};
};

long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// One call, its reply copied at once (the text is the library's only until
// the next call), judged against the call's own expected reply.
void make_call(void* lib, const Planned& p, Tally& tally, bool first, bool slow = false) {
    auto start = std::chrono::steady_clock::now();
    const char* reply = call_export(dlsym(lib, p.e->name), p.args);
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::string got = reply ? reply : "(null)";
    long ms = elapsed_ms(start);
    for (long m = tally.max_ms.load(); ms > m && !tally.max_ms.compare_exchange_weak(m, ms);) {}
    if (first)
        for (long m = tally.min_first_ms.load(); ms < m && !tally.min_first_ms.compare_exchange_weak(m, ms);) {}
    if (got == p.expected) {
        ++tally.right;
    } else {
        ++tally.wrong;
        std::printf("wrong %d %s %s\n", static_cast<int>(p.session), p.e->name, hex(got).c_str());
    }
}

int run_load(void* lib, int threads, long calls, int32_t base, long warmup, const char* lead, bool slow_reader) {
    print_resources("start");
    Tally tally;
    for (long k = 0; k < warmup; ++k) make_call(lib, plan(base + 900000 + static_cast<int32_t>(k), k), tally, false);
    print_resources("before");

    std::thread lead_thread;
    std::string lead_reply;
    if (lead != nullptr) {
        const Export* e = find_export(lead);
        if (e == nullptr) return 4;
        lead_thread = std::thread([&] {
            std::vector<A> args(std::strlen(e->sig), 0);
            args[0] = 999999;
            const char* r = call_export(dlsym(lib, e->name), args);
            lead_reply = r ? r : "(null)";
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it holds the lock by now
    }

    auto start = std::chrono::steady_clock::now();
    std::latch go(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            go.arrive_and_wait();
            for (long k = 0; k < calls; ++k)
                make_call(lib, plan(base + static_cast<int32_t>(t * calls + k) + 1, k), tally, k == 0,
                          slow_reader && t == 0 && k % 25 == 24);
        });
    for (std::thread& th : pool) th.join();
    if (lead_thread.joinable()) lead_thread.join();
    long total_ms = elapsed_ms(start);

    // The call lock must be free: one more call has to get through at once.
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::printf("lock=stuck\n");
            std::fflush(stdout);
            std::_Exit(3);
        }
    });
    make_call(lib, plan(base + 999998, 0), tally, false);
    done = true;
    watchdog.join();

    print_resources("after");
    std::printf("threads=%d calls=%ld right=%ld wrong=%ld total_ms=%ld max_call_ms=%ld min_first_call_ms=%ld lock=free\n",
                threads, threads * calls + warmup + 1, tally.right.load(), tally.wrong.load(), total_ms,
                tally.max_ms.load(), tally.min_first_ms.load());
    if (lead != nullptr) std::printf("lead=%s\n", hex(lead_reply).c_str());
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmo_load [--lib PATH] (--exports | --script FILE | --threads N --calls M "
                 "[--session-base B] [--warmup W] [--lead EXPORT] [--slow-reader])\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string lib_path = default_library(argv[0]);
    const char* script = nullptr;
    const char* lead = nullptr;
    bool list = false, slow_reader = false;
    int threads = 0;
    long calls = 0, warmup = 0;
    int32_t base = 0;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        bool has_value = i + 1 < argc;
        if (opt == "--exports") list = true;
        else if (opt == "--lib" && has_value) lib_path = argv[++i];
        else if (opt == "--script" && has_value) script = argv[++i];
        else if (opt == "--threads" && has_value) threads = std::atoi(argv[++i]);
        else if (opt == "--calls" && has_value) calls = std::atol(argv[++i]);
        else if (opt == "--session-base" && has_value) base = std::atoi(argv[++i]);
        else if (opt == "--warmup" && has_value) warmup = std::atol(argv[++i]);
        else if (opt == "--lead" && has_value) lead = argv[++i];
        else if (opt == "--slow-reader") slow_reader = true;
        else return usage();
    }
    if (list) {
        for (const Export& e : kExports) std::printf("%s %s %s\n", e.name, e.method ? e.method : "-", e.sig);
        return 0;
    }
    void* lib = open_library("velmo_load", lib_path);
    if (lib == nullptr) return 3;
    int rc = script ? run_script(lib, script) : threads > 0 && calls > 0 ? run_load(lib, threads, calls, base, warmup, lead, slow_reader)
                                                                       : usage();
    std::fflush(stdout);
    return rc;
}
