// A simulated Integrador for the demo and the tests. It watches the input
// folder and answers each request file with a reply document that carries
// the request's identifier, written into the output folder under a temporary
// name and renamed into place, as the Integrador's replies are shaped.
//
//   integrador_sim --input DIR --output DIR [--mode reply|error|silent]
//                  [--retorno TEXT] [--seconds N] [--consume] [--delay MS]
//                  [--journal FILE]
//
//   reply    Resposta/retorno holds "<numeroSessao>|<method>|Resposta do Integrador simulado"
//            (or TEXT given with --retorno)
//   error    an Erro document (Codigo, Valor) with the request's identifier
//   silent   reads the requests and answers none
//   --consume  removes each request file as soon as it has read it, as the
//              Integrador takes its input away (long runs stay fast)
//   --delay    writes each reply MS milliseconds after reading its request,
//              as the Integrador replies once the module has answered
//   --journal  appends "<request file> <numeroSessao>" to FILE for each
//              request answered, so a test can tell whose content it read
// It stops on SIGTERM or SIGINT, or by itself after N seconds (default 600).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <thread>

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

bool read_locked(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // An empty file has just been created and its writer may be about to lock
    // it: locking it now would refuse the writer. Once bytes stand in it the
    // writer holds (or held) its lock, and the shared lock waits for the end.
    if (::lseek(fd, 0, SEEK_END) <= 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return false;
    }
    ::flock(fd, LOCK_SH);
    out.clear();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0;
}

// The text between `open` and `close` after position `from`, or empty.
std::string between(const std::string& s, const std::string& open, const std::string& close, std::size_t from = 0) {
    std::size_t a = s.find(open, from);
    if (a == std::string::npos) return {};
    a += open.size();
    std::size_t b = s.find(close, a);
    return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

bool write_reply(const std::string& out_dir, const std::string& name, const std::string& doc) {
    std::string tmp = out_dir + "/." + name + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, doc.data(), doc.size()) == static_cast<ssize_t>(doc.size());
    ::close(fd);
    return ok && ::rename(tmp.c_str(), (out_dir + "/" + name).c_str()) == 0;
}

std::string escape(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '<')
            r += "&lt;";
        else if (c == '&')
            r += "&amp;";
        else
            r += c;
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    std::string in_dir, out_dir, mode = "reply", retorno, journal_path;
    bool fixed_retorno = false, consume = false;
    long seconds = 600, delay_ms = 0;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--consume") {
            consume = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const char* value = argv[++i];
        if (opt == "--input") in_dir = value;
        else if (opt == "--output") out_dir = value;
        else if (opt == "--mode") mode = value;
        else if (opt == "--retorno") retorno = value, fixed_retorno = true;
        else if (opt == "--seconds") seconds = std::strtol(value, nullptr, 10);
        else if (opt == "--journal") journal_path = value;
        else if (opt == "--delay") delay_ms = std::strtol(value, nullptr, 10);
    }
    if (in_dir.empty() || out_dir.empty() || (mode != "reply" && mode != "error" && mode != "silent")) {
        std::fprintf(stderr, "usage: integrador_sim --input DIR --output DIR [--mode reply|error|silent] "
                             "[--retorno TEXT] [--seconds N]\n");
        return 2;
    }
    FILE* journal = journal_path.empty() ? nullptr : std::fopen(journal_path.c_str(), "a");
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);

    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    std::set<std::string> answered;
    std::string doc;
    // Replies read but not yet due, in the order of their requests.
    struct Pending {
        Clock::time_point due;
        std::string name, reply;
    };
    std::deque<Pending> pending;
    unsigned long consumed = 0;
    while (!g_stop && Clock::now() < end) {
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            write_reply(out_dir, pending.front().name, pending.front().reply);
            pending.pop_front();
        }
        if (DIR* d = ::opendir(in_dir.c_str())) {
            while (struct dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
                if (answered.count(name)) continue;
                if (!read_locked(in_dir + "/" + name, doc)) continue;
                std::string id = between(doc, "<Valor>", "</Valor>", doc.find("<Identificador>"));
                std::size_t end_of_doc = doc.find("</Integrador>");
                if (id.empty() || end_of_doc == std::string::npos) continue;  // not complete yet
                if (consume)
                    ::unlink((in_dir + "/" + name).c_str());  // a later request of that name is a new one
                else
                    answered.insert(name);
                if (mode == "silent") continue;
                std::string method = between(doc, "<Metodo Nome=\"", "\"");
                std::string session = between(doc, "<Valor>", "</Valor>", doc.find("<Nome>numeroSessao</Nome>"));
                std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Integrador>\n"
                                    "  <Identificador>\n    <Valor>" + id + "</Valor>\n  </Identificador>\n";
                if (mode == "error") {
                    reply += "  <Erro>\n    <Codigo>E-0001</Codigo>\n"
                             "    <Valor>Erro simulado do Integrador</Valor>\n  </Erro>\n";
                } else {
                    std::string text = fixed_retorno ? retorno
                                                     : session + "|" + method + "|Resposta do Integrador simulado";
                    reply += "  <IntegradorResposta>\n    <Codigo>AP</Codigo>\n"
                             "    <Valor>Arquivo processado</Valor>\n  </IntegradorResposta>\n"
                             "  <Resposta>\n    <retorno>" + escape(text) + "</retorno>\n  </Resposta>\n";
                }
                reply += "</Integrador>\n";
                // A request name read again once consumed is a new request:
                // its reply gets a name of its own.
                std::string reply_name = "resp-" + name;
                if (consume) reply_name = "resp-" + std::to_string(++consumed) + "-" + name;
                if (delay_ms > 0)
                    pending.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), reply_name, reply});
                else
                    write_reply(out_dir, reply_name, reply);
                if (journal) {
                    std::fprintf(journal, "%s %s\n", name.c_str(), session.c_str());
                    std::fflush(journal);
                }
            }
            ::closedir(d);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}
