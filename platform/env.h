// The platform layer: every call that the library makes on the operating system
// goes through one table of function pointers, so that a test can replace a
// single entry (a refused lock, a failing write, a fixed clock) and leave the
// rest on the real system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

// Outcome of a file operation. Defaults to failure; `busy` keeps "another
// process holds a lock on it, try again later" apart from hard failures;
// `exists` says that a file that had to be new was already there, and
// `missing` that a file to delete was already gone.
enum class Status : uint8_t { failed = 0, ok, busy, exists, missing };

// A local date and time with millisecond resolution.
struct LocalTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Visitor of one folder entry. Answers true to stop the listing early.
using EntryVisitor = bool (*)(const char* name, void* ctx);

struct Env {
    // Creates the file new (0666 less the umask), takes an exclusive
    // non-blocking flock and writes all of `data`. exists: something already
    // stands at `path` (a file, a folder, a symbolic link, dangling or not),
    // and it is left untouched. busy: another process locked the new file
    // first. failed: it could not be created or written. On busy and failed
    // the file this call created is removed again, so that no partial file
    // remains. A file system without flock support is not a failure. Nothing
    // stays open.
    Status (*create_file_locked)(const std::string& path, std::string_view data);

    // Reads the whole entry under a shared non-blocking flock into `out`
    // (replacing its content). Never blocks: FIFOs and devices are opened
    // non-blocking. busy: an exclusive lock is held elsewhere. failed: it cannot
    // be opened or read, is a folder, or holds more than `limit` bytes. Nothing
    // stays open.
    Status (*read_file_locked)(const std::string& path, std::string& out, std::size_t limit);

    // Lists the entries of `dir` whose names end in ".xml" (byte for byte), in
    // the folder's own order, following symbolic links (a link whose target is
    // missing is not listed). Calls `visit` for each until it answers true.
    // Answers the number of entries visited; a missing or unreadable folder
    // gives 0. The listing is closed on every way out.
    std::size_t (*list_xml)(const std::string& dir, EntryVisitor visit, void* ctx);

    // Deletes a file. ok: this call deleted it. missing: it was already gone
    // (someone else deleted it first). failed: it stays (no permission, ...).
    Status (*remove_file)(const std::string& path);

    // Whether anything exists at `path`, following symbolic links.
    bool (*exists)(const std::string& path);

    // Appends `line` to the file at `path` in one write, creating it (0666 less
    // the umask) when absent. Never follows a symbolic link at `path` and never
    // blocks on a FIFO. Answers false when nothing or not all was written.
    bool (*append)(const std::string& path, std::string_view line);

    // The current local date and time: what the system shows (log stamps,
    // request identifiers), never what a time limit is counted on.
    LocalTime (*local_now)();

    // Milliseconds on a clock that only moves forward and that no setting of
    // the date and time changes (CLOCK_MONOTONIC): time limits count on it.
    int64_t (*monotonic_ms)();

    // Sleeps for `ms` milliseconds.
    void (*sleep_ms)(unsigned ms);

    // The target of /proc/self/exe, whole; empty when it cannot be read.
    std::string (*executable_path)();
};

// The real POSIX implementation.
const Env& posix_env();

// The table in use. Tests may overwrite entries and must restore them.
Env& env();

}  // namespace velmo
