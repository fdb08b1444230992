// The request exchange with the Integrador: place the request (an
// identifier no reply carries, a request file created new), scan the output
// folder for the reply that answers it until the deadline, and decide what
// the call answers. The pieces it is made of stand beside it: the identifier
// (identifier.h), the request document (request_document.h), the reply
// walk (reply_document.h) and the quick look at reply bytes
// (reply_prefilter.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "exchange/operations.h"

namespace velmo {

// "Diretórios do Integrador não estão presentes." LF CR "Verifique se o
// Integrador está devidamente instalado." (104 bytes of UTF-8)
inline constexpr std::string_view ERRO_DIRETORIO =
    "Diret\xC3\xB3rios do Integrador n\xC3\xA3o est\xC3\xA3o presentes.\n\r"
    "Verifique se o Integrador est\xC3\xA1 devidamente instalado.";

// Outcomes of a reply search. The system's names begin with an underscore
// and a capital, which C++ reserves: here the underscore stands last.
inline constexpr int32_t WAIT_ = 0;
inline constexpr int32_t OK_ = 1;
inline constexpr int32_t TIMEOUT_ = 2;

// The most that is read of one entry of the output folder. Replies of
// ExtrairLogs run to megabytes; anything beyond this is no reply document.
inline constexpr std::size_t kReplyReadLimit = 32u << 20;

// The answer of the last reply file that answered a reply search of the
// calling thread (kept with the thread's other texts, thread_texts()), so
// that calls made side by side with the call lock off never read each
// other's.
std::string& WPRRETORNOTRATADO();

// Scan passes over the output folder until a reply file answers the request
// `IDENTIFICADOR` (OK_, text in WPRRETORNOTRATADO()), a pass finds no entry
// (WAIT_) or the deadline TEMPO_TOUT has passed (TIMEOUT_). A reply that
// another caller deleted between this caller's read and its own deletion
// answers that caller, not this one.
int32_t BUSCARETORNOMFE(int32_t IDENTIFICADOR);

// How an exchange ended: the reply text, the busy reply (the deadline
// passed, or the call failed inside) or the folder message.
struct Answer {
    enum class Kind : uint8_t { Busy = 0, Reply, FolderMessage };
    Kind kind = Kind::Busy;
    std::string text;  // the reply's, for Kind::Reply
};

// The whole exchange of one operation with its export's arguments in order:
// draw an identifier that no other live call holds, no request stands under
// and no reply in the output folder carries, create the request file new
// (when the operation has one; a name already taken draws the next
// identifier), wait until TEMPO_TOUT holding the identifier, answer. Throws
// std::invalid_argument when `args` are not the operation's.
Answer REQUEST_EXCHANGE(Op op, std::span<const Arg> args);

// The busy reply of an operation for a session number.
std::string busy_reply(const Operation& op, int32_t numero_sessao);

// The text a call answers for an exchange's outcome; never empty.
std::string reply_text(const Operation& op, int32_t numero_sessao, const Answer& answer);

// An operation's exchange with its arguments, checked against its row when
// compiled, as its text.
template <Op op, typename... A>
std::string EXCHANGE(A... a) {
    static_assert(arguments_fit<A...>(OPERATIONS[op]), "the operation's arguments, in order");
    const Arg args[] = {Arg(a)...};
    return reply_text(OPERATIONS[op], args[0].number(), REQUEST_EXCHANGE(op, args));
}

// Request builders under the system's names, where code calls one directly
// (the tests): each is its operation's exchange with its export's arguments.
inline std::string XML_COMUNICARCERTIFICADOICPBRASIL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                     const char* CERTIFICADO) {
    return EXCHANGE<OP_COMUNICARCERTIFICADOICPBRASIL>(NUMEROSESSAO, CODIGODEATIVACAO, CERTIFICADO);
}
inline std::string XML_ENVIARDADOSVENDA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                        const char* DADOSVENDA) {
    return EXCHANGE<OP_ENVIARDADOSVENDA>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA);
}
inline std::string XML_CONSULTARSAT(int32_t NUMEROSESSAO) { return EXCHANGE<OP_CONSULTARSAT>(NUMEROSESSAO); }

}  // namespace velmo
