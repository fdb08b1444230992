/*
 * Implements the robust-test helpers. A Station copies the host programs and the library into a
 * temporary folder that every user can read, and can add an mfe.ini. It runs each program through
 * run_program, which drops to uid and gid 65534 with setpriv when the tests run as root.
 * start_call runs a host call on a second thread while the test acts on the folders.
 * wait_for_request polls for new complete request files and parses them with read_request, and
 * reply_document builds the answer the test writes back.
 */
#include "e2e/robust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "request_xml.h"

namespace e2e {

const char* const kFolderMessage =
    "Diret\xC3\xB3rios do Integrador n\xC3\xA3o est\xC3\xA3o presentes.\n\r"
    "Verifique se o Integrador est\xC3\xA1 devidamente instalado.";

const char* const kMustNotAnswer = "NAO-DEVE-RESPONDER";

std::string sim_reply(int64_t session, const std::string& method) {
    return std::to_string(session) + "|" + method + "|Resposta do Integrador simulado";
}

bool running_as_root() { return ::geteuid() == 0; }

void open_up(const std::string& path, bool writable) { ::chmod(path.c_str(), writable ? 0777 : 0755); }

Station::Station(const std::string& ini_text) {
    // The folder itself must be open to every user, or the unprivileged user cannot reach the
    // programs inside it.
    open_up(dir_.path());
    place_program(VELMO_HOST, dir_ / "velmo_host");
    place_program(VELMO_LOAD, dir_ / "velmo_load");
    place_program(VELMO_LIB, dir_ / "libvelmo_integrador.so");
    if (!ini_text.empty()) {
        write_file(dir_ / "mfe.ini", ini_text);
        ::chmod((dir_ / "mfe.ini").c_str(), 0644);
    }
}

Result Station::run_program(const std::string& program, const std::vector<std::string>& args,
                            double timeout_s) const {
    std::vector<std::string> argv;
    if (unprivileged && running_as_root()) {
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        // An empty emulator setting means none; when one is set, it stands between setpriv's "--"
        // and the program.
        if (*VELMO_EMULATOR) argv.insert(argv.end(), {VELMO_EMULATOR, "-L", "/"});
    }
    // Every program gets --lib with the station's library before the caller's arguments.
    argv.push_back(program);
    argv.push_back("--lib");
    argv.push_back(dir_ / "libvelmo_integrador.so");
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, timeout_s);
}

Result Station::host(const std::string& export_name, const std::vector<std::string>& args,
                     const std::vector<std::string>& options, double timeout_s) const {
    // Options come before the export name and its arguments, so host("X", {"a"}, {"-v"}) runs
    // velmo_host --lib <lib> -v X a.
    std::vector<std::string> all = options;
    all.push_back(export_name);
    all.insert(all.end(), args.begin(), args.end());
    return run_program(dir_ / "velmo_host", all, timeout_s);
}

Result Station::load(const std::vector<std::string>& options, double timeout_s) const {
    return run_program(dir_ / "velmo_load", options, timeout_s);
}

PendingCall start_call(const Station& station, const std::string& export_name, const std::vector<std::string>& args,
                       double timeout_s) {
    // The station is captured by reference and must outlive the future; the export name and
    // arguments are copied.
    return {std::async(std::launch::async,
                       [&station, export_name, args, timeout_s] { return station.host(export_name, args, {}, timeout_s); })};
}

Request read_request(const std::string& path) {
    Request r;
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the
    // name.
    r.name = path.substr(path.rfind('/') + 1);
    r.bytes = read_file(path);
    velmo::test::RequestRead read = velmo::test::read_request_document(r.bytes);
    r.well_formed = read.well_formed;
    r.identifier = read.identifier;
    r.method = read.method;
    for (const velmo::test::RequestParam& p : read.params) {
        r.values.push_back(p.value);
        r.cdata.push_back(p.cdata);
    }
    return r;
}

bool wait_for_request(const std::string& input, std::vector<std::string>& seen, Request& out, double timeout_s) {
    auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
    while (Clock::now() < deadline) {
        for (const std::string& name : requests_in(input)) {
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            Request r = read_request(input + "/" + name);
            // An incomplete file is not added to seen, so a later poll reads it again.
            if (r.bytes.find("</Integrador>") == std::string::npos) continue;  // still being written
            seen.push_back(name);
            out = r;
            return true;
        }
        // The loop polls every 5 ms and returns false once the deadline passes without a new
        // complete file.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string reply_document(const std::string& identifier, const std::string& retorno) {
    // The identifier and retorno are spliced in unescaped.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Integrador>\n  <Identificador>\n    <Valor>" + identifier +
           "</Valor>\n  </Identificador>\n  <Resposta>\n    <retorno>" + retorno +
           "</retorno>\n  </Resposta>\n</Integrador>\n";
}

std::string unhex(const std::string& text) {
    std::string out;
    // Digits are read in pairs, so a trailing odd digit is dropped, and stoi throws on text that
    // is not hex.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char buf[3];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

std::string six(int64_t n) {
    char buf[24];
    // The width counts the sign: six(42) gives "000042" and six(-5) gives "-00005", while longer
    // numbers print whole.
    std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(n));
    return buf;
}

}  // namespace e2e
