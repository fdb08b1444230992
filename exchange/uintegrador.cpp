#include "exchange/uintegrador.h"

#include <optional>
#include <stdexcept>

#include "exchange/identifier.h"
#include "exchange/number_text.h"
#include "exchange/reply_document.h"
#include "exchange/reply_prefilter.h"
#include "exchange/request_document.h"
#include "platform/xml_document.h"

namespace velmo {

std::string& WPRRETORNOTRATADO() { return thread_texts().answer; }

// ------------------------------------------------------------- reply search

namespace {

// Reads the entries of the output folder as reply documents, for one
// identifier. Its buffers, quick look and parser context are reused from
// file to file and pass to pass.
class FolderReader {
public:
    explicit FolderReader(int32_t identificador) : identificador_(identificador) {}

    int32_t identificador() const { return identificador_; }
    const std::string& path() const { return path_; }

    // Reads and parses the entry `name` when its bytes may concern the
    // identifier (carry it, or an error text). An entry that cannot be read
    // or parsed, or that cannot concern it, gives an empty document.
    XmlDocument read(const char* name) {
        path_.assign(OUTPUTMFESAT).append("/").append(name);
        if (env().read_file_locked(path_, bytes_, kReplyReadLimit) != Status::ok) return XmlDocument();
        // Most files answer other calls; those whose bytes cannot concern
        // this identifier need no parse.
        if (!prefilter_) prefilter_.emplace(identificador_);
        if (!prefilter_->may_answer(bytes_)) return XmlDocument();
        if (!reader_) reader_.emplace();
        return reader_->parse(bytes_);
    }

private:
    int32_t identificador_;
    std::string path_;
    std::string bytes_;
    std::optional<ReplyPrefilter> prefilter_;
    std::optional<XmlReader> reader_;
};

// What the listing's visitors share: the reader, and whether an entry ended
// the listing (it answered the call, or it carries the identifier).
struct Look {
    explicit Look(int32_t identificador) : files(identificador) {}
    FolderReader files;
    bool found = false;
};

// Examines one entry of the output folder; true when it answered the call.
bool examine(const char* name, void* ctx) {
    Look& s = *static_cast<Look*>(ctx);
    XmlDocument doc = s.files.read(name);  // released when this file is done
    if (!doc.ok()) return false;  // no answer; the pass goes on
    std::string_view answer = reply_answer(walk_reply_view(doc.root()), s.files.identificador());
    if (answer.empty()) return false;
    // Another caller (another thread, another till on the same folders) that
    // read the same reply may have deleted it first: then it was that
    // caller's answer, not this one's. A reply that cannot be deleted for
    // any other reason still answers.
    if (env().remove_file(s.files.path()) == Status::missing) return false;
    WPRRETORNOTRATADO().assign(answer);
    s.found = true;
    return true;
}

// Whether a reply file in the output folder carries the identifier: one left
// there (the same time of day recurs every day) would answer a new call that
// drew it. Nothing is deleted.
bool carries_identifier(const char* name, void* ctx) {
    Look& look = *static_cast<Look*>(ctx);
    XmlDocument doc = look.files.read(name);
    if (!doc.ok()) return false;
    ReplyView f = walk_reply_view(doc.root());
    look.found = f.has_id && f.id == look.files.identificador();
    return look.found;
}

bool reply_present_for(int32_t identificador) {
    Look look(identificador);
    env().list_xml(OUTPUTMFESAT, carries_identifier, &look);
    return look.found;
}

}  // namespace

int32_t BUSCARETORNOMFE(int32_t IDENTIFICADOR) {
    Look s(IDENTIFICADOR);
    for (;;) {
        if (!before_deadline()) return TIMEOUT_;
        if (env().list_xml(OUTPUTMFESAT, examine, &s) == 0) return WAIT_;
        if (s.found) return OK_;
    }
}

// ---------------------------------------------------------------- exchange

namespace {

// The outcome of placing a request: the identifier the call waits for, the
// folder message (the request file could not be written), or no identifier
// free within kIdentifierDraws.
struct Placed {
    enum class Kind : uint8_t { Exhausted = 0, Placed, FolderMessage };
    Kind kind = Kind::Exhausted;
    std::string identifier;
    int32_t value = 0;
};

// Whether a request of any operation stands in the input folder under the
// identifier: one that an ended call left there would be answered under it,
// and its reply would answer this call.
bool request_stands(const std::string& identifier) {
    std::string path;
    for (const Operation& row : OPERATIONS) {
        if (row.method == nullptr) continue;
        path.assign(INPUTMFESAT).append(row.file_piece).append(identifier).append(".xml");
        if (env().exists(path)) return true;
    }
    return false;
}

// Draws identifiers until one is free: no other live call holds it, no
// request stands under it, no reply in the output folder carries it and, for
// an operation that writes a request, its request file could be created
// new. The cheap refusals come first, so that the look over the output
// folder is made once in the usual case. Each further draw is the
// generator's next output after the first, so a call whose first identifier
// is free takes exactly that one; none waits for the clock to move on. The
// identifier taken stays reserved in `locks` for the life of the call.
Placed place_request(const Operation& op, std::span<const Arg> args, IdentifierLocks& locks) {
    Placed placed;
    IdentifierDraw draw(env().local_now());
    for (int attempt = 0; attempt < kIdentifierDraws; ++attempt) {
        placed.identifier = draw.next();
        integer_text(placed.identifier, placed.value);
        const uint32_t byte = static_cast<uint32_t>(placed.value);
        if (!locks.take(byte)) continue;  // another live call waits on it
        if (request_stands(placed.identifier) || reply_present_for(placed.value)) {
            locks.give_back(byte);
            continue;
        }
        if (op.method == nullptr) {
            placed.kind = Placed::Kind::Placed;  // nothing to write: the identifier only waits
            return placed;
        }
        std::string path = INPUTMFESAT;
        path.append(op.file_piece).append(placed.identifier).append(".xml");
        Status st = env().create_file_locked(path, build_document(op, placed.identifier, args, false));
        if (st == Status::exists) {  // planted there, or a request written since the look
            locks.give_back(byte);
            continue;
        }
        placed.kind = st == Status::ok ? Placed::Kind::Placed : Placed::Kind::FolderMessage;
        return placed;
    }
    return placed;
}

}  // namespace

std::string busy_reply(const Operation& op, int32_t numero_sessao) {
    std::string r = six_digits(numero_sessao);
    r.append("|").append(op.busy_code).append("|").append(op.busy_message).append("||");
    return r;
}

std::string reply_text(const Operation& op, int32_t numero_sessao, const Answer& answer) {
    switch (answer.kind) {
        case Answer::Kind::Reply:
            return answer.text;
        case Answer::Kind::FolderMessage:
            return std::string(ERRO_DIRETORIO);
        case Answer::Kind::Busy:
            break;
    }
    return busy_reply(op, numero_sessao);
}

Answer REQUEST_EXCHANGE(Op op_index, std::span<const Arg> args) {
    const Operation& op = OPERATIONS[op_index];
    if (!arguments_fit(op, args.data(), args.size()))
        throw std::invalid_argument("the arguments are not the operation's");
    // Held until the answer is decided: no other call waits on the
    // identifier meanwhile.
    IdentifierLocks locks(INPUTMFESAT + std::string(kIdentifierLockFile));
    Placed placed = place_request(op, args, locks);
    if (placed.kind == Placed::Kind::FolderMessage) return {Answer::Kind::FolderMessage, {}};
    if (placed.kind == Placed::Kind::Exhausted) return {};  // the busy reply: try again later
    if (op.method != nullptr && MODODEBUG) {
        try {
            ENVIALOG(std::string(op.log_prefix) + build_document(op, placed.identifier, args, true));
        } catch (...) {
            // A debug copy that cannot be composed changes nothing.
        }
    }
    int32_t outcome = WAIT_;
    while (outcome == WAIT_) outcome = BUSCARETORNOMFE(placed.value);
    if (outcome == TIMEOUT_) return {};
    return {Answer::Kind::Reply, WPRRETORNOTRATADO()};
}

}  // namespace velmo
