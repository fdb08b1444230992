// The platform layer: every call that the library makes on the operating system
// goes through one table of function pointers, so that a test can replace a
// single entry (a refused lock, a failing write, a fixed clock) and leave the
// rest on the real system. Beneath the POSIX table, each system call goes
// through a second table (platform/posix_calls.h), where a test injects a
// fault inside an operation instead of replacing the whole of it.
//
// No file operation keeps a descriptor open once it returns but the lock
// file's open, which its caller holds for the life of a call and closes. None
// puts a file on descriptors 0 to 2: a host that closed its standard input,
// output or error would otherwise write into it. Texts passed in stay the
// caller's.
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
    // non-blocking flock and writes all of `data`. ok: the file holds exactly
    // `data` and is the caller's to keep (nothing here removes it). exists:
    // something already stands at `path` (a file, a folder, a symbolic link,
    // dangling or not), and it is left untouched. busy: another process locked
    // the new file first. failed: it could not be created or written, the
    // close included (a file system may report a failed write only then). On
    // busy and failed the file this call created is removed again, so that no
    // partial file remains. A file system without flock support is not a
    // failure.
    Status (*create_file_locked)(const std::string& path, std::string_view data);

    // Reads the whole entry under a shared non-blocking flock into `out`,
    // replacing its content and reusing its room. Never blocks: FIFOs and
    // devices are opened non-blocking. ok: `out` holds the whole file, at most
    // `limit` bytes (a file of exactly `limit` is whole). busy: an exclusive
    // lock is held elsewhere. failed: it cannot be opened or read (also part
    // way), is a folder, or holds more than `limit` bytes. On busy and failed
    // `out` is empty. The file itself is never changed. When `out` cannot
    // grow, std::bad_alloc passes to the caller, the file closed and its lock
    // given back.
    Status (*read_file_locked)(const std::string& path, std::string& out, std::size_t limit);

    // Lists the entries of `dir` whose names end in ".xml" (byte for byte), in
    // the folder's own order, following symbolic links (a link whose target is
    // missing is not listed). Calls `visit` for each until it answers true; the
    // name it gets lasts only for that call. Answers the number of entries
    // visited. A missing or unreadable folder gives 0 as an empty one does, and
    // one that fails part way ends the listing with what it gave. The reply
    // search need not tell these apart: a pass that lists no entry ends as "no
    // reply yet" either way, and the call answers its busy reply at the
    // deadline, so an output folder that cannot be read is to the caller what
    // an empty one is. The listing is closed on every way out, also when
    // `visit` throws (std::bad_alloc from its own reading, say), which passes
    // to the caller.
    std::size_t (*list_xml)(const std::string& dir, EntryVisitor visit, void* ctx);

    // Deletes a file (a link at `path` itself, never its target). ok: this
    // call deleted it. missing: it was already gone (someone else deleted it
    // first). failed: it stays (no permission, ...).
    Status (*remove_file)(const std::string& path);

    // Whether anything exists at `path`, following symbolic links: a dangling
    // link is nothing, and so is a path that cannot be searched.
    bool (*exists)(const std::string& path);

    // Appends `line` to the file at `path` in one write (continued should the
    // system take only part), creating it (0666 less the umask) when absent. Never follows a symbolic link at `path` and never
    // blocks on a FIFO. Answers false when nothing or not all was written; a
    // line cut short then stays in the file (a log keeps what it got).
    bool (*append)(const std::string& path, std::string_view line);

    // The current local date and time: what the system shows (log stamps,
    // request identifiers), never what a time limit is counted on.
    LocalTime (*local_now)();

    // Milliseconds on a clock that only moves forward and that no setting of
    // the date and time changes (CLOCK_MONOTONIC): time limits count on it.
    int64_t (*monotonic_ms)();

    // Sleeps for `ms` milliseconds; a signal does not cut the sleep short.
    void (*sleep_ms)(unsigned ms);

    // The target of /proc/self/exe, whole; empty when it cannot be read or is
    // longer than any real path (1 MB).
    std::string (*executable_path)();

    // Opens the lock file at `path` for byte locks, creating it when absent.
    // Each open is an open file description of its own, whose locks conflict
    // with those of every other open of the file, in this process or in
    // another. A file this call creates is made readable and writable by
    // every user, whatever the umask: tills of other users must lock it too.
    // Nothing is ever written to it. Never follows a symbolic link at `path`
    // and never blocks. Answers a descriptor (above 2) that the caller hands
    // to close_lock_file, or -1 when the file cannot be opened so (the folder
    // is missing or not writable, something else stands at the path).
    int (*open_lock_file)(const std::string& path);

    // Takes an exclusive lock on the byte at `offset` of an open lock file,
    // without waiting. The lock belongs to that open: it goes when the
    // descriptor is closed (by close_lock_file, or by the kernel when its
    // process ends, killed or not), never with another open of the file. ok:
    // this open holds it (also when it held it already). busy: another open
    // holds it. failed: the file system takes no such lock.
    Status (*lock_byte)(int fd, uint32_t offset);

    // Releases a byte that this open locked; nothing when it held none.
    void (*unlock_byte)(int fd, uint32_t offset);

    // Closes a lock file, releasing every byte that its open held.
    void (*close_lock_file)(int fd);
};

// The real POSIX implementation, for as long as the library is loaded.
const Env& posix_env();

// The table in use, posix_env() until a test overwrites entries. A test
// restores them (tests/env_swap.h) and changes none while another thread is
// inside the platform layer.
Env& env();

}  // namespace velmo
