#include "exchange/udmx.h"

#include <cerrno>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmo {

// The texts are built before anything else of the library runs (the start-up
// that overwrites them included): prioritised initialisers come first.
#define VELMO_EARLY __attribute__((init_priority(101)))
std::string INPUTMFESAT VELMO_EARLY{INPUTDIR};
std::string OUTPUTMFESAT VELMO_EARLY{OUTPUTDIR};
std::string SAT_DEBUG VELMO_EARLY{"false"};
std::string SAT_NOPOPUP VELMO_EARLY{"true"};
std::string SAT_LOCK VELMO_EARLY{"true"};
#undef VELMO_EARLY

bool MODODEBUG = false;
bool MODOLOCK = true;
// Each limit starts as its row's compiled-in value, found by the limit's
// own address (constant initialisation: before anything of the library runs).
constexpr TMOUT compiled_in(const TMOUT* limit) {
    for (const TimeLimitRow& row : TIME_LIMITS)
        if (row.limit == limit) return row.compiled_in;
    return {0, 0};
}
constinit TMOUT T_ATIV = compiled_in(&T_ATIV), T_ICP = compiled_in(&T_ICP), T_VENDA = compiled_in(&T_VENDA),
                T_CANC = compiled_in(&T_CANC), T_CONS = compiled_in(&T_CONS), T_FIM = compiled_in(&T_FIM),
                T_STAT = compiled_in(&T_STAT), T_SESSAO = compiled_in(&T_SESSAO), T_REDE = compiled_in(&T_REDE),
                T_ASSOC = compiled_in(&T_ASSOC), T_ATUAL = compiled_in(&T_ATUAL), T_LOGS = compiled_in(&T_LOGS),
                T_BLOQ = compiled_in(&T_BLOQ), T_DESBLOQ = compiled_in(&T_DESBLOQ),
                T_CODATIV = compiled_in(&T_CODATIV);

std::atomic<int64_t> TEMPO_TOUT{0};
std::atomic<int32_t> LIB_LOCK{0};

namespace {

// The process's id from the kernel itself: a C library that caches it would
// answer the parent's id in a child made by a bare fork system call.
int32_t own_process() { return static_cast<int32_t>(::syscall(SYS_getpid)); }

// Takes a lock word that holds its holder's process id: free (0), or held by
// a process that is not this one, which can only be a parent this process
// was forked from while one of its threads held the lock.
bool take_for_process(std::atomic<int32_t>& word, int32_t self) {
    int32_t seen = word.load(std::memory_order_relaxed);
    while (seen != self)
        if (word.compare_exchange_weak(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
            return true;
    return false;
}

}  // namespace

// ------------------------------------------------------------ reply buffers

namespace {

// The buffers are found by the kernel's thread id rather than through a
// thread_local: a thread_local with a destructor frees its text when the
// thread ends (a host reading it afterwards reads freed memory) and keeps
// the library from ever being unloaded.
struct ReplyBuffer {
    pid_t tid;
    ThreadTexts texts;
    ReplyBuffer* next;
};

class ReplyBuffers {
public:
    ReplyBuffers() = default;
    ReplyBuffers(const ReplyBuffers&) = delete;
    ReplyBuffers& operator=(const ReplyBuffers&) = delete;
    ~ReplyBuffers() {  // the library is unloaded: every text goes
        while (head_ != nullptr) {
            ReplyBuffer* b = head_;
            head_ = b->next;
            delete b;
        }
    }

    ThreadTexts& of_calling_thread() {
        Hold hold(busy_);
        pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
        pid_t process = own_process();
        ReplyBuffer* mine = nullptr;
        for (ReplyBuffer** link = &head_; *link != nullptr;) {
            ReplyBuffer* b = *link;
            if (b->tid == self) {
                mine = b;
            } else if (ended(process, b->tid)) {
                *link = b->next;
                delete b;
                continue;
            }
            link = &b->next;
        }
        if (mine == nullptr) head_ = mine = new ReplyBuffer{self, ThreadTexts(), head_};
        return mine->texts;
    }

private:
    // A thread id that names no thread of this process any more. Once the
    // kernel has given an ended thread's id to a new thread, the ended
    // thread's texts are the new thread's: they stay valid until its first
    // call, which replaces them, as any thread's next call replaces its own.
    static bool ended(pid_t process, pid_t tid) {
        return ::syscall(SYS_tgkill, process, tid, 0) != 0 && errno == ESRCH;
    }

    // A spin lock, held for a list walk only, that knows its holder's
    // process: in a child made by fork while a thread of the parent walked
    // the list, it is taken over as the call lock is.
    class Hold {
    public:
        explicit Hold(std::atomic<int32_t>& word) : word_(word) {
            int32_t self = own_process();
            while (!take_for_process(word_, self)) {
            }
        }
        ~Hold() { word_.store(0, std::memory_order_release); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::atomic<int32_t>& word_;
    };

    std::atomic<int32_t> busy_{0};
    ReplyBuffer* head_ = nullptr;
};

ReplyBuffers g_buffers;

}  // namespace

ThreadTexts& thread_texts() {
    int saved = errno;
    ThreadTexts& texts = g_buffers.of_calling_thread();
    errno = saved;
    return texts;
}

std::string& BUFFERIN() { return thread_texts().reply; }

void reset_shared_state() {
    INPUTMFESAT = INPUTDIR;
    OUTPUTMFESAT = OUTPUTDIR;
    SAT_DEBUG = "false";
    SAT_NOPOPUP = "true";
    SAT_LOCK = "true";
    MODODEBUG = false;
    MODOLOCK = true;
    for (const TimeLimitRow& row : TIME_LIMITS) *row.limit = row.compiled_in;
    TEMPO_TOUT = 0;
    thread_texts() = ThreadTexts();
    LIB_LOCK.store(0);
}

bool SATLOCK() {
    int32_t self = own_process();
    int32_t seen = 0;
    if (LIB_LOCK.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    // Held by a thread of this process, or left by the parent this process
    // was forked from: that holder is not here and never gives it back.
    return seen == self || !take_for_process(LIB_LOCK, self);
}

bool SATUNLOCK() {
    LIB_LOCK.store(0, std::memory_order_release);
    return false;
}

std::string date_stamp(const LocalTime& t) {
    char buf[48];
    int n;
    if (t.hour == 0 && t.minute == 0 && t.second == 0)
        n = std::snprintf(buf, sizeof buf, "%d-%d-%02d", t.day, t.month, t.year % 100);
    else
        n = std::snprintf(buf, sizeof buf, "%d-%d-%02d %02d:%02d:%02d", t.day, t.month, t.year % 100, t.hour,
                          t.minute, t.second);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

int64_t deadline_after(const TMOUT& limit) {
    return env().monotonic_ms() + (static_cast<int64_t>(limit.MM) * 60 + limit.SS) * 1000;
}

bool before_deadline() { return env().monotonic_ms() < TEMPO_TOUT.load(std::memory_order_relaxed); }

void ENVIALOG(std::string_view STRLOG) {
    try {
        std::string line = date_stamp(env().local_now());
        line.reserve(line.size() + 3 + STRLOG.size());
        line.append(": ").append(STRLOG).push_back('\n');
        env().append(KLOGFILE, line);
    } catch (...) {
        // A debug line that cannot be composed is dropped like one that
        // cannot be written.
    }
}

}  // namespace velmo
