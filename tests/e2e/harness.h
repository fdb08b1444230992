// What the end-to-end tests need around the built library: temporary
// folders, child processes with a time limit, the simulated Integrador, and
// a till folder holding the host program beside an mfe.ini.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "temp_dir.h"

namespace e2e {

using velmo::test::list_dir;
using velmo::test::read_file;
using velmo::test::TempDir;
using velmo::test::write_file;

struct Result {
    int status = -1;  // exit code, or -1 when killed or timed out
    std::string out;
    std::string err;
};

// Runs a program with arguments; kills it after `timeout_s` seconds. The
// project's own i386 programs run under the emulator where one is needed.
// Every program a test starts is forked by one single-threaded helper
// process, never by the test's own threads.
Result run(const std::vector<std::string>& argv, double timeout_s = 60);

// The simulated Integrador, running for the life of the object.
class Simulator {
public:
    Simulator(const std::string& input, const std::string& output, const std::string& mode = "reply",
              const std::vector<std::string>& extra = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

private:
    pid_t pid_ = -1;
};

// The request files of an input folder: the names that end in ".xml", as
// the Integrador takes them (the lock file that reserves identifiers
// stands beside them under another name).
std::vector<std::string> requests_in(const std::string& input);

// A temporary root with an input and an output folder for the Integrador.
struct Folders {
    TempDir root;
    std::string in = root.subfolder("input");
    std::string out = root.subfolder("output");
};

// A till: the host program placed in its own folder with an mfe.ini.
class Till {
public:
    explicit Till(const std::string& ini_text);
    const std::string& folder() const { return dir_.path(); }
    // Calls one export: arguments as the host program takes them.
    Result call(const std::string& export_name, const std::vector<std::string>& args,
                const std::vector<std::string>& options = {}, double timeout_s = 60) const;

private:
    TempDir dir_;
};

// Settings text naming the two folders, with further lines appended.
std::string ini_for(const std::string& input, const std::string& output, const std::string& more_default = "",
                    const std::string& timeout_section = "");

// Puts the program or library `from` at `to` (a new path), ready to be run
// at once: a hard link where the file system allows one, else a copy with
// mode 0755. No child process ever holds a copy open for writing (the
// kernel refuses to run a file that any process holds so: ETXTBSY), since
// none is forked from the process that writes it. Throws when neither works.
void place_program(const std::string& from, const std::string& to);
// The copy alone, as place_program makes it where no link serves.
void copy_program(const std::string& from, const std::string& to);

// The debug log's path and its current size, to read what a test appended.
extern const char* const kDebugLog;
std::size_t file_size(const std::string& path);

}  // namespace e2e
