// The request exchange with the Integrador: the request identifier, the
// request document and its file, the reply search over the output folder,
// and one request builder per operation.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "exchange/operations.h"

namespace velmo {

class XmlNode;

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

// The answer of the last reply file that answered a call.
extern std::string WPRRETORNOTRATADO;

// One argument of a fiscal-module call: a 32-bit integer or a host text (a
// null pointer reads as the empty text).
struct Arg {
    Arg(int32_t v) : i(v) {}
    Arg(const char* t) : s(t) {}
    int32_t i = 0;
    const char* s = nullptr;
    std::string_view text() const { return s ? std::string_view(s) : std::string_view(); }
};

// The generator's seed for a time of day.
uint32_t identifier_seed(int hour, int minute, int second, int millisecond);

// Request identifiers drawn from one seed: eight digits, 1..99999998. The
// first is the identifier of the time of day; each further one comes from the
// generator's next output, for a call whose identifier is already taken.
class IdentifierDraw {
public:
    explicit IdentifierDraw(uint32_t seed);
    explicit IdentifierDraw(const LocalTime& t);
    std::string next();

private:
    std::mt19937 generator_;
};

// How many identifiers a call draws at the most before it gives up on
// placing its request (answering the folder message). Only a folder in which
// names are taken on purpose gets near it.
inline constexpr int kIdentifierDraws = 16;

// The request identifier drawn at a time of day (the first of its draw).
std::string identifier_at(int hour, int minute, int second, int millisecond);
// Draws a request identifier from the current local time.
std::string GERANUMIDENTIFICADOR();

// The session number in at least six characters, a minus sign counting as one.
std::string six_digits(int32_t n);

// Plain decimal, "-" before a negative.
std::string decimal(int32_t n);

// The busy reply of an operation for a session number.
std::string busy_reply(const Operation& op, int32_t numero_sessao);

// The integer text of an identifier (blanks and tabs before, a sign, a base
// prefix "$" "x" "X" "0x" "0X" "%" "&", digits up to the end). False when the
// text is none or its value does not fit 32 signed bits.
bool integer_text(std::string_view text, int32_t& value);

// What the walk of a reply document finds below its root element.
struct ReplyFields {
    bool has_id = false;
    int32_t id = 0;
    std::string erro;     // ERRO/VALOR
    std::string retorno;  // RESPOSTA/RETORNO
};
ReplyFields walk_reply(XmlNode root);

// The same, with texts that point into the document (valid while it lives).
struct ReplyView {
    bool has_id = false;
    int32_t id = 0;
    std::string_view erro;
    std::string_view retorno;
};
ReplyView walk_reply_view(XmlNode root);

// What a reply file answers the call `identificador`: its error text when
// that is not empty, whatever its identifier; else its Retorno text when its
// identifier is the call's. Empty: the file answers nothing.
std::string_view reply_answer(const ReplyView& f, int32_t identificador);

// Texts written into a request document: as given, the characters that
// would end or change the markup are escaped (a reference that is already
// well-formed passes unchanged); inside CDATA, "]]>" is split over two
// sections. Texts without such characters pass byte for byte.
void append_escaped_text(std::string& out, std::string_view text);
void append_escaped_cdata(std::string& out, std::string_view text);

// The request document of an operation: every line with its line feed. With
// `masked`, each activation code stands as the code mask (the debug copy).
std::string build_document(const Operation& op, std::string_view identifier, const Arg* args, bool masked);

// Scan passes over the output folder until a reply file answers the request
// `IDENTIFICADOR` (OK_, text in WPRRETORNOTRATADO), a pass finds no entry
// (WAIT_) or the deadline TEMPO_TOUT has passed (TIMEOUT_). A reply that
// another caller deleted between this caller's read and its own deletion
// answers that caller, not this one.
int32_t BUSCARETORNOMFE(int32_t IDENTIFICADOR);

// The whole exchange of one operation with its arguments in order: draw an
// identifier that no reply in the output folder carries, create the request
// file new (when the operation has one; a name already taken draws the next
// identifier), wait, answer. Never empty.
std::string REQUEST_EXCHANGE(Op op, const Arg* args);

// The request builders, one per operation.
std::string XML_ATIVARSAT(int32_t NUMEROSESSAO, int32_t SUBCOMANDO, const char* CODIGODEATIVACAO,
                          const char* CNPJ, int32_t CUF);
std::string XML_COMUNICARCERTIFICADOICPBRASIL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                              const char* CERTIFICADO);
std::string XML_ENVIARDADOSVENDA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* DADOSVENDA);
std::string XML_CANCELARULTIMAVENDA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* CHAVE,
                                    const char* DADOSCANCELAMENTO);
std::string XML_CONSULTARSAT(int32_t NUMEROSESSAO);
std::string XML_TESTEFIMAFIM(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* DADOSVENDA);
std::string XML_CONSULTARSTATUSOPERACIONAL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO);
std::string XML_CONSULTARSTATUSOPERACIONALMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO);
std::string XML_CONSULTARNUMEROSESSAO(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                      int32_t CNUMERODESESSAO);
std::string XML_CONFIGURARINTERFACEDEREDE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                          const char* DADOSCONFIGURACAO);
std::string XML_CONFIGURARINTERFACEDEREDEMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                             const char* DADOSCONFIGURACAO);
std::string XML_ASSOCIARASSINATURA(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* CNPJVALUE,
                                   const char* ASSINATURACNPJS);
std::string XML_ATUALIZARSOFTWARESAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO);
std::string XML_EXTRAIRLOGS(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO);
std::string XML_BLOQUEARSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO);
std::string XML_DESBLOQUEARSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO);
std::string XML_TROCARCODIGODEATIVACAO(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, int32_t OPCAO,
                                       const char* NOVOCODIGO, const char* CONFNOVOCODIGO);

}  // namespace velmo
