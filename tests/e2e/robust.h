// What the fault, input and load tests add to the end-to-end harness: a
// station (a till folder holding the host programs and the library)
// that can run its programs as an unprivileged user, the test itself playing
// the Integrador for faults the simulator does not make, and a strict XML
// reading of the request files.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

// The simulator's reply to a request of `method` with session number `session`.
std::string sim_reply(int64_t session, const std::string& method);

// The folder message that a call answers when its request cannot be written.
extern const char* const kFolderMessage;

// A text that an entry of the output folder holds where a lenient reader
// would find an answer: no call may ever answer it.
extern const char* const kMustNotAnswer;

// A till folder holding velmo_host, velmo_load and the library beside an
// mfe.ini, all readable by every user.
class Station {
public:
    explicit Station(const std::string& ini_text);
    const std::string& folder() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_ / name; }
    // Runs velmo_host with an export and its arguments.
    Result host(const std::string& export_name, const std::vector<std::string>& args,
                const std::vector<std::string>& options = {}, double timeout_s = 60) const;
    // Runs velmo_load with its options.
    Result load(const std::vector<std::string>& options, double timeout_s = 300) const;
    // Programs run as the unprivileged user "nobody" when the tests run as root.
    bool unprivileged = false;

private:
    Result run_program(const std::string& program, const std::vector<std::string>& args, double timeout_s) const;
    TempDir dir_;
};

// Whether the tests run as root (then "nobody" stands for a till's user).
bool running_as_root();

// Lets every user into a folder (mode 0755) or write into it (0777).
void open_up(const std::string& path, bool writable = false);

// A call running while the test acts on the folders; get() waits for it.
struct PendingCall {
    std::future<Result> result;
    Result get() { return result.get(); }
};
PendingCall start_call(const Station& station, const std::string& export_name, const std::vector<std::string>& args,
                       double timeout_s = 60);

// A request file as the Integrador reads it.
struct Request {
    std::string name;
    std::string bytes;
    bool well_formed = false;
    std::string identifier;
    std::string method;
    std::vector<std::string> values;  // each Parametro's Valor as an XML reader gives it
    std::vector<bool> cdata;          // whether that Valor holds a CDATA section
};
Request read_request(const std::string& path);

// Waits for the next request file in `input` whose name is not in `seen`,
// complete (its root closed); adds it to `seen`.
bool wait_for_request(const std::string& input, std::vector<std::string>& seen, Request& out,
                      double timeout_s = 30);

// A reply document that answers request `identifier` with `retorno`, which
// stands in the document as given (markup included).
std::string reply_document(const std::string& identifier, const std::string& retorno);

// The bytes of a hex text.
std::string unhex(const std::string& hex);
std::string hex(const std::string& bytes);

// The session number in six digits, as busy replies write it.
std::string six(int64_t n);

using Clock = std::chrono::steady_clock;

}  // namespace e2e
