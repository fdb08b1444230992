// The request exchange with the Integrador: place the request (an
// identifier no reply carries, a request file created new), scan the output
// folder for the reply that answers it until the deadline, and decide what
// the call answers. The pieces it is made of stand beside it: the identifier
// (identifier.h), the request document (request_document.h), the reply
// walk (reply_document.h) and the quick look at reply bytes
// (reply_prefilter.h).
#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "exchange/operations.h"

namespace velmo {

// "Diretórios do Integrador não estão presentes." LF CR "Verifique se o
// Integrador está devidamente instalado." (104 bytes of UTF-8)
inline constexpr std::string_view ERRO_DIRETORIO =
    "Diret\xC3\xB3rios do Integrador n\xC3\xA3o est\xC3\xA3o presentes.\n\r"
    "Verifique se o Integrador est\xC3\xA1 devidamente instalado.";

// Outcomes of a reply search, named _WAIT, _OK and _TIMEOUT. C++ reserves
// names that begin with an underscore and a capital, so the code puts the
// underscore last.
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

// The request builders, one per fiscal-module operation, each named XML_
// and its operation's name in upper case and taking its export's arguments
// in order: each is its operation's exchange, and answers the call's text
// (the reply, the busy reply or the folder message).
inline std::string XML_ATIVARSAT(int32_t NUMEROSESSAO, int32_t SUBCOMANDO, const char* CODIGODEATIVACAO,
                                 const char* CNPJ, int32_t CUF) {
    return EXCHANGE<OP_ATIVARSAT>(NUMEROSESSAO, SUBCOMANDO, CODIGODEATIVACAO, CNPJ, CUF);
}
inline std::string XML_COMUNICARCERTIFICADOICPBRASIL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                     const char* CERTIFICADO) {
    return EXCHANGE<OP_COMUNICARCERTIFICADOICPBRASIL>(NUMEROSESSAO, CODIGODEATIVACAO, CERTIFICADO);
}
inline std::string XML_ENVIARDADOSVENDA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                        const char* DADOSVENDA) {
    return EXCHANGE<OP_ENVIARDADOSVENDA>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA);
}
inline std::string XML_CANCELARULTIMAVENDA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* CHAVE,
                                           const char* DADOSCANCELAMENTO) {
    return EXCHANGE<OP_CANCELARULTIMAVENDA>(NUMEROSESSAO, CODIGODEATIVACAO, CHAVE, DADOSCANCELAMENTO);
}
inline std::string XML_CONSULTARSAT(int32_t NUMEROSESSAO) { return EXCHANGE<OP_CONSULTARSAT>(NUMEROSESSAO); }
inline std::string XML_TESTEFIMAFIM(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* DADOSVENDA) {
    return EXCHANGE<OP_TESTEFIMAFIM>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA);
}
inline std::string XML_CONSULTARSTATUSOPERACIONAL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return EXCHANGE<OP_CONSULTARSTATUSOPERACIONAL>(NUMEROSESSAO, CODIGODEATIVACAO);
}
inline std::string XML_CONSULTARSTATUSOPERACIONALMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return EXCHANGE<OP_CONSULTARSTATUSOPERACIONALMFE>(NUMEROSESSAO, CODIGODEATIVACAO);
}
inline std::string XML_CONSULTARNUMEROSESSAO(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                             int32_t CNUMERODESESSAO) {
    return EXCHANGE<OP_CONSULTARNUMEROSESSAO>(NUMEROSESSAO, CODIGODEATIVACAO, CNUMERODESESSAO);
}
inline std::string XML_CONFIGURARINTERFACEDEREDE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                 const char* DADOSCONFIGURACAO) {
    return EXCHANGE<OP_CONFIGURARINTERFACEDEREDE>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSCONFIGURACAO);
}
inline std::string XML_CONFIGURARINTERFACEDEREDEMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                    const char* DADOSCONFIGURACAO) {
    return EXCHANGE<OP_CONFIGURARINTERFACEDEREDEMFE>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSCONFIGURACAO);
}
inline std::string XML_ASSOCIARASSINATURA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* CNPJVALUE,
                                          const char* ASSINATURACNPJS) {
    return EXCHANGE<OP_ASSOCIARASSINATURA>(NUMEROSESSAO, CODIGODEATIVACAO, CNPJVALUE, ASSINATURACNPJS);
}
inline std::string XML_ATUALIZARSOFTWARESAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return EXCHANGE<OP_ATUALIZARSOFTWARESAT>(NUMEROSESSAO, CODIGODEATIVACAO);
}
inline std::string XML_EXTRAIRLOGS(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return EXCHANGE<OP_EXTRAIRLOGS>(NUMEROSESSAO, CODIGODEATIVACAO);
}
inline std::string XML_BLOQUEARSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return EXCHANGE<OP_BLOQUEARSAT>(NUMEROSESSAO, CODIGODEATIVACAO);
}
inline std::string XML_DESBLOQUEARSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return EXCHANGE<OP_DESBLOQUEARSAT>(NUMEROSESSAO, CODIGODEATIVACAO);
}
inline std::string XML_TROCARCODIGODEATIVACAO(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, int32_t OPCAO,
                                              const char* NOVOCODIGO, const char* CONFNOVOCODIGO) {
    return EXCHANGE<OP_TROCARCODIGODEATIVACAO>(NUMEROSESSAO, CODIGODEATIVACAO, OPCAO, NOVOCODIGO, CONFNOVOCODIGO);
}

// A request builder as the call frame reaches it: the export's arguments as
// the frame holds them, handed on to the builder unchanged and in order.
// Arguments that are not the operation's throw std::invalid_argument.
using Builder = std::string (*)(std::span<const Arg> args);

struct BuilderRow {
    Op op;
    Builder run;
};

template <Op op, auto builder, typename... A, std::size_t... I>
std::string run_builder(std::span<const Arg> args, std::index_sequence<I...>) {
    if (!arguments_fit(OPERATIONS[op], args.data(), args.size()))
        throw std::invalid_argument("the arguments are not the operation's");
    return builder(args[I].template as<A>()...);
}

template <Op op, auto builder, typename... A>
constexpr BuilderRow builder_row(std::string (*)(A...)) {
    static_assert(arguments_fit<A...>(OPERATIONS[op]), "a builder takes its operation's arguments, in order");
    return {op, [](std::span<const Arg> args) {
                return run_builder<op, builder, A...>(args, std::index_sequence_for<A...>());
            }};
}

// An operation's row: its builder, reached with the arguments it takes.
template <Op op, auto builder>
inline constexpr BuilderRow THROUGH = builder_row<op, builder>(builder);

// clang-format off
inline constexpr BuilderRow BUILDERS[] = {
    THROUGH<OP_ATIVARSAT,                     XML_ATIVARSAT>,
    THROUGH<OP_COMUNICARCERTIFICADOICPBRASIL, XML_COMUNICARCERTIFICADOICPBRASIL>,
    THROUGH<OP_ENVIARDADOSVENDA,              XML_ENVIARDADOSVENDA>,
    THROUGH<OP_CANCELARULTIMAVENDA,           XML_CANCELARULTIMAVENDA>,
    THROUGH<OP_CONSULTARSAT,                  XML_CONSULTARSAT>,
    THROUGH<OP_TESTEFIMAFIM,                  XML_TESTEFIMAFIM>,
    THROUGH<OP_CONSULTARSTATUSOPERACIONAL,    XML_CONSULTARSTATUSOPERACIONAL>,
    THROUGH<OP_CONSULTARSTATUSOPERACIONALMFE, XML_CONSULTARSTATUSOPERACIONALMFE>,
    THROUGH<OP_CONSULTARNUMEROSESSAO,         XML_CONSULTARNUMEROSESSAO>,
    THROUGH<OP_CONFIGURARINTERFACEDEREDE,     XML_CONFIGURARINTERFACEDEREDE>,
    THROUGH<OP_CONFIGURARINTERFACEDEREDEMFE,  XML_CONFIGURARINTERFACEDEREDEMFE>,
    THROUGH<OP_ASSOCIARASSINATURA,            XML_ASSOCIARASSINATURA>,
    THROUGH<OP_ATUALIZARSOFTWARESAT,          XML_ATUALIZARSOFTWARESAT>,
    THROUGH<OP_EXTRAIRLOGS,                   XML_EXTRAIRLOGS>,
    THROUGH<OP_BLOQUEARSAT,                   XML_BLOQUEARSAT>,
    THROUGH<OP_DESBLOQUEARSAT,                XML_DESBLOQUEARSAT>,
    THROUGH<OP_TROCARCODIGODEATIVACAO,        XML_TROCARCODIGODEATIVACAO>,
};
// clang-format on
constexpr bool builders_in_order() {
    for (std::size_t k = 0; k < std::size(BUILDERS); ++k)
        if (BUILDERS[k].op != k) return false;
    return std::size(BUILDERS) == OP_COUNT;
}
static_assert(builders_in_order(), "one builder per operation, each in its operation's place");

}  // namespace velmo
