// Benchmark of the request exchange: the request write, the reply-search
// pass, the round trip against a responder, and memory over many passes.
// Every figure is measured side by side with its floor (the same system calls
// made by a bare loop) in the same run, rounds interleaved, and printed as a
// ratio of medians. Prints Markdown; asserts no time. Exits non-zero only
// when the library answers wrongly.
//
//   velmo_bench [--quick]     (--quick: fewer rounds, for a smoke run)
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libxml/parser.h>

#include "bench/alloc_count.h"
#include "exchange/request_document.h"
#include "exchange/uintegrador.h"
#include "platform/xml_document.h"

using namespace velmo;

namespace {

bool g_quick = false;
int g_failures = 0;

void fail(const char* what) {
    std::fprintf(stderr, "velmo_bench: %s\n", what);
    ++g_failures;
}

// ------------------------------------------------------------------ helpers

double now_us() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    std::size_t i = static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void write_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fail("cannot write a fixture");
    if (f) std::fclose(f);
}

// Deletes every entry of a flat folder (and the folder itself with `self`).
void empty_folder(const std::string& dir, bool self = false) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
    if (self) ::rmdir(dir.c_str());
}

struct TempRoot {
    std::string path;
    std::vector<std::string> folders;
    TempRoot() {
        char tmpl[] = "/tmp/velmo-bench-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        path = tmpl;
    }
    std::string folder(const std::string& name) {
        std::string p = path + "/" + name;
        ::mkdir(p.c_str(), 0755);
        folders.push_back(p);
        return p;
    }
    ~TempRoot() {
        for (const std::string& f : folders) empty_folder(f, true);
        ::rmdir(path.c_str());
    }
};

long resident_kb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// --------------------------------------------------------------- fixtures

// A reply of the Integrador to another request (about 1 KB): its own
// identifier, the processing notice, and a sale reply with a key and
// base64 data. `mention`, when given, stands in the Retorno text.
std::string stale_reply(uint32_t id, std::mt19937& rng, const std::string& mention) {
    static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char idtext[16];
    std::snprintf(idtext, sizeof idtext, "%08u", static_cast<unsigned>(id));
    std::string key = "CFe";
    for (int i = 0; i < 44; ++i) key.push_back(static_cast<char>('0' + rng() % 10));
    std::string data;
    for (int i = 0; i < 560; ++i) data.push_back(kB64[rng() % 64]);
    std::string r = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Integrador>\n  <Identificador>\n    <Valor>";
    r += idtext;
    r += "</Valor>\n  </Identificador>\n  <IntegradorResposta>\n    <Codigo>AP</Codigo>\n"
         "    <Valor>Arquivo processado</Valor>\n  </IntegradorResposta>\n  <Resposta>\n    <retorno>";
    r += "000123|06000|0000|Emitido com sucesso + conte\xC3\xBA" "do notas.|" + mention + "|" + data +
         "|20240102101010|" + key + "|7.50|&lt;assinatura&gt;|";
    r += "</retorno>\n  </Resposta>\n</Integrador>\n";
    return r;
}

constexpr int32_t kCallId = 54881350;

// Fills `dir` with `n` stale replies; with `mention_call`, their Retorno
// texts carry the call's identifier (so no quick look can pass them over).
void fill_stale(const std::string& dir, int n, bool mention_call) {
    empty_folder(dir);
    std::mt19937 rng(20240101u + static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) {
        uint32_t id;
        do id = 1 + rng() % 99999998u;
        while (static_cast<int32_t>(id) == kCallId);
        std::string mention = mention_call ? "pedido 54881350 em espera" : "";
        char name[64];
        std::snprintf(name, sizeof name, "/resp-%04d-%08u.xml", i, static_cast<unsigned>(id));
        write_bytes(dir + name, stale_reply(id, rng, mention));
    }
}

// ----------------------------------------------------------------- floors

constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
char g_floor_buf[1 << 16];

// One pass as a bare loop: list "*.xml", open each entry, take the shared
// lock, read it to its end, close it and (with `parse`) parse it with libxml2.
std::size_t floor_pass(const std::string& dir, bool parse) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return 0;
    char path[4096];
    std::size_t dl = dir.size();
    std::memcpy(path, dir.data(), dl);
    path[dl++] = '/';
    std::size_t count = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::size_t len = std::strlen(e->d_name);
        if (len < 4 || std::memcmp(e->d_name + len - 4, ".xml", 4) != 0) continue;
        ++count;
        std::memcpy(path + dl, e->d_name, len + 1);
        int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        std::size_t got = 0;
        bool locked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (locked) {
            ssize_t r;
            while ((r = ::read(fd, g_floor_buf + got, sizeof g_floor_buf - got)) > 0) got += static_cast<std::size_t>(r);
        }
        ::close(fd);
        if (locked && parse) xmlFreeDoc(xmlReadMemory(g_floor_buf, static_cast<int>(got), nullptr, nullptr, kParseOptions));
    }
    ::closedir(d);
    return count;
}

double floor_passes_us(const std::string& dir, bool parse, unsigned passes) {
    double t0 = now_us();
    for (unsigned i = 0; i < passes; ++i) floor_pass(dir, parse);
    return (now_us() - t0) / passes;
}

// --------------------------------------------------- the library's passes

// The clock the search reads at the top of each pass: the real one for a
// fixed number of passes, then a time past any deadline.
int64_t (*g_real_now)() = nullptr;
unsigned g_passes_left = 0;
int64_t counted_now() {
    int64_t t = g_real_now();
    if (g_passes_left == 0)
        t = INT64_MAX;
    else
        --g_passes_left;
    return t;
}

// Exactly `passes` passes of the reply search for the call `id`, called as
// the exchange calls it (again at once while it answers WAIT_).
double library_passes_us(int32_t id, unsigned passes, int32_t* outcome = nullptr) {
    Env saved = env();
    g_real_now = saved.monotonic_ms;
    g_passes_left = passes;
    env().monotonic_ms = counted_now;
    TEMPO_TOUT = INT64_MAX;
    double t0 = now_us();
    int32_t r;
    do r = BUSCARETORNOMFE(id);
    while (r == WAIT_);
    double t = (now_us() - t0) / passes;
    env() = saved;
    if (outcome) *outcome = r;
    return t;
}

// ------------------------------------------------------ 1. request write

std::string sale_text(std::size_t bytes) {
    std::string t = "<CFe><infCFe versaoDadosEnt=\"0.08\"><ide><CNPJ>16716114000172</CNPJ>"
                    "<signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT</signAC><numeroCaixa>001</numeroCaixa>"
                    "</ide><emit><CNPJ>61099008000141</CNPJ><IE>111111111111</IE><indRatISSQN>N</indRatISSQN></emit>"
                    "<dest/>";
    for (int item = 1; t.size() + 120 < bytes; ++item) {
        char det[512];
        std::snprintf(det, sizeof det,
                      "<det nItem=\"%d\"><prod><cProd>%06d</cProd><xProd>PRODUTO DE TESTE %d</xProd><NCM>47061000"
                      "</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom>"
                      "<indRegra>A</indRegra></prod><imposto><ICMS><ICMS00><Orig>0</Orig><CST>00</CST>"
                      "<pICMS>18.00</pICMS></ICMS00></ICMS></imposto></det>",
                      item, item, item);
        t += det;
    }
    t += "<total/><pgto><MP><cMP>01</cMP><vMP>10.00</vMP></MP></pgto></infCFe></CFe>";
    while (t.size() < bytes) t.push_back(' ');
    return t;
}

// Waits, busy, for the local clock to enter its next millisecond (sleeping
// would let the caches go cold before a timed call).
void next_millisecond() {
    int start = env().local_now().millisecond;
    while (env().local_now().millisecond == start) {
    }
}

// The bare floor: open (creating a new file), exclusive lock, write, close.
bool bare_write(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    while (ok && n > 0) {
        ssize_t w = ::write(fd, p, n);
        ok = w > 0;
        if (ok) p += w, n -= static_cast<std::size_t>(w);
    }
    ::close(fd);
    return ok;
}

void bench_request_write(TempRoot& root) {
    std::string in = root.folder("write-in");
    INPUTMFESAT = in;
    std::string code = "123456789";
    std::string sale10k = sale_text(10 * 1024), sale1m = sale_text(1024 * 1024);
    struct Case {
        const char* label;
        Op op;
        const std::string* sale;
        int batch;
    } cases[] = {
        {"ConsultarSAT", OP_CONSULTARSAT, nullptr, 40},
        {"EnviarDadosVenda, 10 KB sale", OP_ENVIARDADOSVENDA, &sale10k, 40},
        {"EnviarDadosVenda, 1 MB sale", OP_ENVIARDADOSVENDA, &sale1m, 10},
    };
    const int rounds = g_quick ? 3 : 9;
    std::printf("## 1. Request write\n\n");
    std::printf("Median over %d interleaved rounds, times per request file in microseconds. Each file is new, as "
                "each call's is.\n\n",
                rounds);
    std::printf("| request | bytes | bare open+flock+write+close | library write | ratio | document built and "
                "written | ratio | whole call up to the wait | ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Case& c : cases) {
        Arg consultar[] = {123};
        Arg venda[] = {123, code.c_str(), c.sale ? c.sale->c_str() : ""};
        std::span<const Arg> args = c.op == OP_CONSULTARSAT ? std::span<const Arg>(consultar) : std::span<const Arg>(venda);
        const Operation& op = OPERATIONS[c.op];
        const std::string identifier = "54881350";
        std::string doc = build_document(op, identifier, args, false);
        std::vector<std::string> paths;
        for (int k = 0; k < c.batch; ++k) paths.push_back(in + op.file_piece + std::to_string(10000000 + k) + ".xml");
        // Each operation is timed alone and writes a file of its own; the
        // files are deleted after each batch. The four batches take turns at
        // going first, and a first round warms everything up untimed.
        auto timed = [](auto op) {
            double t0 = now_us();
            op();
            return now_us() - t0;
        };
        auto per_file = [&](auto op) {
            double sum = 0;
            for (const std::string& p : paths) sum += timed([&] { op(p); });
            empty_folder(in);
            return sum / c.batch;
        };
        std::vector<double> figures[4];  // bare, library write, built and written, whole call
        auto batch = [&](int which) {
            switch (which) {
                case 0:
                    return per_file([&](const std::string& p) {
                        if (!bare_write(p, doc)) fail("bare write failed");
                    });
                case 1:
                    return per_file([&](const std::string& p) {
                        if (env().create_file_locked(p, doc) != Status::ok) fail("library write failed");
                    });
                case 2:
                    return per_file([&](const std::string& p) {
                        std::string d = build_document(op, identifier, args, false);
                        if (env().create_file_locked(p, d) != Status::ok) fail("library write failed");
                    });
                default: {
                    // A deadline already past: the call draws its identifier,
                    // writes its file, tests the deadline once and answers the
                    // busy reply. One call per millisecond, so that each draws
                    // an identifier (and a file) of its own.
                    TEMPO_TOUT = 0;
                    double sum = 0;
                    for (int k = 0; k < c.batch; ++k) {
                        next_millisecond();
                        sum += timed([&] {
                            if (REQUEST_EXCHANGE(c.op, args).kind != Answer::Kind::Busy)
                                fail("the call did not answer its busy reply");
                        });
                    }
                    empty_folder(in);
                    return sum / c.batch;
                }
            }
        };
        for (int r = 0; r <= rounds; ++r)
            for (int i = 0; i < 4; ++i) {
                int which = (r + i) % 4;
                double t = batch(which);
                if (r > 0) figures[which].push_back(t);
            }
        const std::vector<double>&bare = figures[0], &write_only = figures[1], &built = figures[2],
                                       &call = figures[3];
        double b = median(bare), w = median(write_only), d = median(built), x = median(call);
        std::printf("| %s | %zu | %.1f | %.1f | %.2f | %.1f | %.2f | %.1f | %.2f |\n", c.label, doc.size(), b, w, w / b,
                    d, d / b, x, x / b);
    }
    std::printf("\n");
}

// -------------------------------------------------------- 2. reply search

struct PassFigures {
    double library = 0, bare = 0, parsed = 0;
};

PassFigures measure_passes(const std::string& dir, int n) {
    OUTPUTMFESAT = dir;
    const int rounds = g_quick ? 3 : 7;
    double budget_us = g_quick ? 30000 : 150000;
    double guess = library_passes_us(kCallId, 1);
    unsigned passes = static_cast<unsigned>(std::clamp(budget_us / std::max(guess, 1.0), 3.0, 20000.0));
    std::vector<double> lib, bare, parsed;
    for (int r = 0; r < rounds; ++r) {
        int32_t outcome = WAIT_;
        lib.push_back(library_passes_us(kCallId, passes, &outcome));
        if (outcome != TIMEOUT_) fail("a stale reply answered the call");
        bare.push_back(floor_passes_us(dir, false, passes));
        parsed.push_back(floor_passes_us(dir, true, passes));
    }
    (void)n;
    return {median(lib), median(bare), median(parsed)};
}

// Pass times of the skippable set, for the round trip's units.
PassFigures g_stale_pass[2];  // N = 0, N = 100

void bench_reply_search(TempRoot& root) {
    std::string dir = root.folder("search-out");
    const int sizes[] = {0, 1, 10, 100, 1000};
    std::printf("## 2. One reply-search pass\n\n");
    std::printf("Microseconds per pass over N stale replies of about 1 KB (other identifiers, no error), median "
                "of interleaved rounds. Floors: the same listing, opens, shared locks and reads by a bare loop, "
                "without and with a libxml2 parse of each file.\n\n");
    for (int set = 0; set < 2; ++set) {
        bool mention = set == 1;
        std::printf(mention ? "Stale replies whose Retorno text mentions the call's identifier: every file has to "
                              "be parsed.\n\n"
                            : "Stale replies as they accumulate: nothing in their bytes can answer the call.\n\n");
        std::printf("| N | library pass | bare loop | loop + parse | library / bare loop | library / loop + parse |\n");
        std::printf("|---:|---:|---:|---:|---:|---:|\n");
        for (int n : sizes) {
            if (mention && n == 0) continue;
            fill_stale(dir, n, mention);
            PassFigures f = measure_passes(dir, n);
            if (!mention && n == 0) g_stale_pass[0] = f;
            if (!mention && n == 100) g_stale_pass[1] = f;
            std::printf("| %d | %.1f | %.1f | %.1f | %.2f | %.2f |\n", n, f.library, f.bare, f.parsed,
                        f.library / f.bare, f.library / f.parsed);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    empty_folder(dir);
}

// --------------------------------------------------------- 3. round trip

std::string responder_reply(const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Integrador>\n  <Identificador>\n    <Valor>" + id +
           "</Valor>\n  </Identificador>\n  <IntegradorResposta>\n    <Codigo>AP</Codigo>\n"
           "    <Valor>Arquivo processado</Valor>\n  </IntegradorResposta>\n  <Resposta>\n"
           "    <retorno>000123|08000|SAT em opera\xC3\xA7\xC3\xA3o||</retorno>\n  </Resposta>\n</Integrador>\n";
}

// A responder that answers each ConsultarMFe request as soon as it sees it:
// the reply is written under a temporary name and renamed into the output
// folder; the time right after the rename is posted for the caller.
struct Responder {
    std::string in, out;
    std::atomic<bool> stop{false};
    std::atomic<int> replies{0};  // posted after renamed_at
    std::atomic<double> renamed_at{0};
    std::thread thread;

    void run() {
        std::string bytes;
        char buf[65536];
        while (!stop.load(std::memory_order_relaxed)) {
            DIR* d = ::opendir(in.c_str());
            if (d == nullptr) continue;
            while (struct dirent* e = ::readdir(d)) {
                if (std::strncmp(e->d_name, "ConsultarMFe", 12) != 0) continue;
                std::string path = in + "/" + e->d_name;
                // No lock: a shared lock taken between the file's creation and
                // the writer's exclusive lock would make the call refuse its
                // own file. A file not yet written whole is read again.
                int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                bytes.clear();
                ssize_t r;
                while ((r = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(r));
                ::close(fd);
                std::size_t a = bytes.find("<Valor>"), b = bytes.find("</Valor>");
                if (a == std::string::npos || b == std::string::npos || bytes.find("</Integrador>") == std::string::npos)
                    continue;  // not written whole yet
                std::string id = bytes.substr(a + 7, b - a - 7);
                ::unlink(path.c_str());
                std::string tmp = out + "/.rt-" + id + ".tmp";
                write_bytes(tmp, responder_reply(id));
                ::rename(tmp.c_str(), (out + "/rt-" + id + ".xml").c_str());
                renamed_at.store(now_us());
                replies.fetch_add(1);
            }
            ::closedir(d);
        }
    }
};

void bench_round_trip(TempRoot& root) {
    std::string in = root.folder("rt-in"), out = root.folder("rt-out");
    const int calls = g_quick ? 30 : 400;
    std::printf("## 3. Round trip\n\n");
    std::printf("ConsultarSAT against a responder that renames its reply into the output folder as soon as the "
                "request file appears; latency from the rename to the call's return over %d calls (after 5 "
                "untimed ones), in microseconds and in library pass times over the same stale files, measured "
                "while the responder runs.\n\n",
                calls);
    std::printf("| stale files | median | p99 | pass time, responder running | median / pass | p99 / pass | pass time "
                "alone (section 2) | search finding the reply in place |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const int sizes[] = {0, 100};
    for (int k = 0; k < 2; ++k) {
        fill_stale(out, sizes[k], false);
        INPUTMFESAT = in;
        OUTPUTMFESAT = out;
        Responder resp;
        resp.in = in;
        resp.out = out;
        resp.thread = std::thread([&resp] { resp.run(); });
        const std::string expected = "000123|08000|SAT em opera\xC3\xA7\xC3\xA3o||";
        std::vector<double> latency;
        const int warm = 5;
        for (int i = 0; i < warm + calls; ++i) {
            TEMPO_TOUT = env().monotonic_ms() + 10000;
            std::string answer = XML_CONSULTARSAT(123);
            double returned = now_us();
            if (answer != expected) {
                std::fprintf(stderr, "velmo_bench: call %d answered \"%s\"\n", i, answer.c_str());
                fail("the round trip answered another text");
                break;
            }
            // The responder posts its time right after the rename returns,
            // which may be after the call has seen the file.
            while (resp.replies.load() < i + 1) std::this_thread::yield();
            if (i >= warm) latency.push_back(returned - resp.renamed_at.load());
            // The next call draws its identifier in a later millisecond.
            ::usleep(1500);
        }
        // The pass over the same folder while the responder works beside it.
        unsigned passes = static_cast<unsigned>(std::clamp(100000.0 / (20 + 16.0 * sizes[k]), 3.0, 5000.0));
        std::vector<double> pass_times;
        for (int r = 0; r < 5; ++r) pass_times.push_back(library_passes_us(kCallId, passes));
        resp.stop = true;
        resp.thread.join();
        // A search that finds the reply already in place (under names of
        // their own, at their own places in the listing): what reaching,
        // reading, parsing and deleting the reply costs.
        std::vector<double> found;
        for (int r = 0; r < 40; ++r) {
            write_bytes(out + "/rt-found-" + std::to_string(r) + ".xml", responder_reply("54881351"));
            TEMPO_TOUT = env().monotonic_ms() + 10000;
            double t0 = now_us();
            if (BUSCARETORNOMFE(54881351) != OK_) fail("the reply in place did not answer");
            found.push_back(now_us() - t0);
        }
        double pass = median(pass_times);
        double med = median(latency), p99 = percentile(latency, 99);
        std::printf("| %d | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f |\n", sizes[k], med, p99, pass,
                    med / pass, p99 / pass, g_stale_pass[k].library, median(found));
        std::fflush(stdout);
    }
    std::printf("\n");
    empty_folder(out);
    empty_folder(in);
}

// ------------------------------------- 5. placement beside stale replies

// Deletes the request files of a folder, leaving the lock file in place.
void remove_requests(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            std::size_t len = std::strlen(e->d_name);
            if (len > 4 && std::strcmp(e->d_name + len - 4, ".xml") == 0) ::unlink((dir + "/" + e->d_name).c_str());
        }
        ::closedir(d);
    }
}

// A call places its request (identifier held, request names looked at, one
// look over the output folder, the file written) and its round trip: the
// whole call against a responder that answers at once. Both beside the bare
// loop's pass over the same stale replies, the floor of the one look.
void bench_placement(TempRoot& root) {
    std::string in = root.folder("place-in"), out = root.folder("place-out");
    std::printf("## 5. Placement and round trip beside stale replies\n\n");
    std::printf("ConsultarSAT with N stale replies of about 1 KB in the output folder, medians in microseconds. "
                "Placement: the call up to its wait (a deadline already past), each call in a millisecond of its "
                "own; its floor is one bare-loop pass over the folder plus the bare write of the request. Round "
                "trip: the whole call, from the call to its return, against the responder of section 3.\n\n");
    std::printf("| N | bare loop pass | bare write | placement | placement / (pass + write) | round trip | p99 | "
                "round trip / pass |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<int> sizes = {0, 100, 1000};
    if (!g_quick) sizes.push_back(10000);
    INPUTMFESAT = in;
    OUTPUTMFESAT = out;
    Arg args[] = {123};
    std::string doc = build_document(OPERATIONS[OP_CONSULTARSAT], "54881350", args, false);
    for (int n : sizes) {
        fill_stale(out, n, false);
        const int calls = g_quick ? 5 : n >= 10000 ? 15 : 60;
        std::vector<double> bare_pass, bare, placed, trip;
        for (int i = 0; i < calls; ++i) {
            double t0 = now_us();
            floor_pass(out, false);
            bare_pass.push_back(now_us() - t0);
            t0 = now_us();
            if (!bare_write(in + "/bare.xml", doc)) fail("bare write failed");
            bare.push_back(now_us() - t0);
            ::unlink((in + "/bare.xml").c_str());
            next_millisecond();
            TEMPO_TOUT = 0;
            t0 = now_us();
            if (REQUEST_EXCHANGE(OP_CONSULTARSAT, args).kind != Answer::Kind::Busy)
                fail("the call did not answer its busy reply");
            placed.push_back(now_us() - t0);
            remove_requests(in);
        }
        Responder resp;
        resp.in = in;
        resp.out = out;
        resp.thread = std::thread([&resp] { resp.run(); });
        const std::string expected = "000123|08000|SAT em opera\xC3\xA7\xC3\xA3o||";
        for (int i = 0; i < calls + 2; ++i) {
            next_millisecond();
            TEMPO_TOUT = env().monotonic_ms() + 60000;
            double t0 = now_us();
            std::string answer = XML_CONSULTARSAT(123);
            double t = now_us() - t0;
            if (answer != expected) {
                fail("the round trip answered another text");
                break;
            }
            if (i >= 2) trip.push_back(t);
        }
        resp.stop = true;
        resp.thread.join();
        double pass = median(bare_pass), write = median(bare), place = median(placed), rt = median(trip);
        std::printf("| %d | %.1f | %.1f | %.1f | %.2f | %.1f | %.1f | %.2f |\n", n, pass, write, place,
                    place / (pass + write), rt, percentile(trip, 99), rt / std::max(pass, 1.0));
        std::fflush(stdout);
    }
    std::printf("\n");
    empty_folder(out);
    empty_folder(in);
}

// ------------------------------------------------------------- 4. memory

struct MemoryFigures {
    double allocations_per_pass;
    long rss_growth_kb;
    long heap_growth;
};

template <typename Pass>
MemoryFigures measure_memory(unsigned passes, Pass pass) {
    pass(100);  // warm: buffers grown, libraries initialised
    long rss0 = resident_kb();
    long heap0 = static_cast<long>(mallinfo2().uordblks);
    uint32_t a0 = bench_allocations();
    pass(passes);
    uint32_t a1 = bench_allocations();
    long heap1 = static_cast<long>(mallinfo2().uordblks);
    long rss1 = resident_kb();
    return {static_cast<double>(a1 - a0) / passes, rss1 - rss0, heap1 - heap0};
}

void bench_memory(TempRoot& root) {
    std::string dir = root.folder("mem-out");
    const unsigned library_passes = g_quick ? 2000 : 100000;
    const unsigned floor_passes = g_quick ? 200 : 2000;
    const int n = 10;
    std::printf("## 4. Memory\n\n");
    std::printf("Heap allocations per pass (every malloc, calloc, realloc and operator new of the process), and "
                "growth of resident memory and of the heap in use, over %u library passes and %u floor passes "
                "with N = %d stale files.\n\n",
                library_passes, floor_passes, n);
    std::printf("| files | loop | passes | allocations per pass | resident growth (KB) | heap growth (bytes) |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    for (int set = 0; set < 2; ++set) {
        fill_stale(dir, n, set == 1);
        OUTPUTMFESAT = dir;
        const char* label = set == 0 ? "stale" : "stale, parsed";
        auto lib = [](unsigned p) { library_passes_us(kCallId, p); };
        auto bare = [&dir](unsigned p) { floor_passes_us(dir, false, p); };
        auto parsed = [&dir](unsigned p) { floor_passes_us(dir, true, p); };
        struct Row {
            const char* loop;
            unsigned passes;
            MemoryFigures f;
        } rows[] = {
            {"library", library_passes, measure_memory(library_passes, lib)},
            {"bare loop", floor_passes, measure_memory(floor_passes, bare)},
            {"loop + parse", floor_passes, measure_memory(floor_passes, parsed)},
        };
        for (const Row& r : rows)
            std::printf("| %s | %s | %u | %.3f | %ld | %ld |\n", label, r.loop, r.passes, r.f.allocations_per_pass,
                        r.f.rss_growth_kb, r.f.heap_growth);
        std::fflush(stdout);
    }
    std::printf("\n");
    empty_folder(dir);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            g_quick = true;
        } else {
            std::fprintf(stderr, "usage: velmo_bench [--quick]\n");
            return 2;
        }
    }
    xml_init();
    struct utsname u {};
    ::uname(&u);
    std::printf("# velmo_integrador benchmark%s\n\nMachine: %s %s, %u hardware threads.\n\n", g_quick ? " (quick)" : "",
                u.sysname, u.machine, std::thread::hardware_concurrency());
    TempRoot root;
    bench_request_write(root);
    bench_reply_search(root);
    bench_round_trip(root);
    bench_memory(root);
    bench_placement(root);
    return g_failures == 0 ? 0 : 1;
}
