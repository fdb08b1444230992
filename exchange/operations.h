// The operation catalogue: every fiscal-module operation as one row of data.
// The request exchange, the call frame and the exports all read these rows;
// nothing about an operation is written anywhere else but its export (its
// argument list), the export list of the library and the tests' table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "exchange/udmx.h"

namespace velmo {

// How a parameter stands in the request document and in the call line.
enum class Form : uint8_t {
    Int,    // a 32-bit signed argument, in plain decimal
    Six,    // a 32-bit signed argument, plain decimal in the document, six digits in the call line
    Text,   // a host text, as given
    Cdata,  // a host text, as given, inside a CDATA section
    Code,   // an activation code: as given in the document, masked in every debug line
    Const,  // a constant of the document; takes no argument
};

struct Param {
    const char* name = nullptr;     // the parameter's Nome in the document
    const char* comment = nullptr;  // its type comment, fixed per row whatever the form
    Form form = Form::Const;
    const char* constant = nullptr;  // the value of a Const block
};

// A document line that a row writes with other leading blanks than the
// frame or the block give it.
enum class Line : uint8_t { ParamsOpen, BlockName, BlockComment, BlockValue, ComponentClose };
struct Indent {
    Line line;
    uint8_t block;  // 1-based parameter block, or 0 for a frame line
    uint8_t blanks;
};

inline constexpr int kMaxParams = 5;

// The parameter blocks of a row, in document order; their number is that of
// the blocks written (more than kMaxParams does not compile).
struct ParamList {
    Param at[kMaxParams]{};
    uint8_t count = 0;
    constexpr ParamList(std::initializer_list<Param> list) {
        for (const Param& p : list) at[count++] = p;
    }
    constexpr const Param& operator[](int k) const { return at[k]; }
    constexpr const Param* begin() const { return at; }
    constexpr const Param* end() const { return at + count; }
};

// The lines of a row written with other leading blanks; their number is the
// array's.
struct IndentList {
    const Indent* at = nullptr;
    uint8_t count = 0;
    constexpr IndentList() = default;
    template <std::size_t N>
    constexpr IndentList(const Indent (&lines)[N]) : at(lines), count(static_cast<uint8_t>(N)) {}
    constexpr const Indent* begin() const { return at; }
    constexpr const Indent* end() const { return at + count; }
};

enum Op : uint8_t {
    OP_ATIVARSAT,
    OP_COMUNICARCERTIFICADOICPBRASIL,
    OP_ENVIARDADOSVENDA,
    OP_CANCELARULTIMAVENDA,
    OP_CONSULTARSAT,
    OP_TESTEFIMAFIM,
    OP_CONSULTARSTATUSOPERACIONAL,
    OP_CONSULTARSTATUSOPERACIONALMFE,
    OP_CONSULTARNUMEROSESSAO,
    OP_CONFIGURARINTERFACEDEREDE,
    OP_CONFIGURARINTERFACEDEREDEMFE,
    OP_ASSOCIARASSINATURA,
    OP_ATUALIZARSOFTWARESAT,
    OP_EXTRAIRLOGS,
    OP_BLOQUEARSAT,
    OP_DESBLOQUEARSAT,
    OP_TROCARCODIGODEATIVACAO,
    OP_COUNT
};

struct Operation {
    Op op;                    // the row's own place in the table
    const char* export_name;  // also the call line's and the reply line's name
    const char* method;       // the Metodo's Nome; null: the operation writes no request
    const char* file_piece;   // between the input folder and the identifier
    const char* log_prefix;   // before the debug copy of the document
    const char* busy_code;
    std::string_view busy_message;
    TMOUT* limit;
    ParamList params;
    IndentList indents;  // the lines written with other leading blanks
};

// Whether a parameter takes an argument of the call, and which kind.
constexpr bool takes_argument(const Param& p) { return p.form != Form::Const; }
constexpr bool takes_number(const Param& p) { return p.form == Form::Int || p.form == Form::Six; }

// How many arguments the operation's export takes.
constexpr int argument_count(const Operation& op) {
    int n = 0;
    for (const Param& p : op.params) n += takes_argument(p);
    return n;
}

// The two type comments.
inline constexpr const char* kInt = "<!--int-->";
inline constexpr const char* kStr = "<!--string-->";

// The parameter rows that most operations share.
inline constexpr Param kSessao = {"numeroSessao", kInt, Form::Int, nullptr};
inline constexpr Param kCodigo = {"codigoDeAtivacao", kStr, Form::Code, nullptr};
inline constexpr Param kNrDocumento = {"nrDocumento", kStr, Form::Const, "01"};

// The lines of the two operational-status documents that stand with other
// leading blanks than the frame and the block give them.
inline constexpr Indent kStatusIndents[] = {
    {Line::ParamsOpen, 0, 5},   {Line::BlockComment, 1, 9},   {Line::BlockValue, 1, 9},
    {Line::BlockName, 2, 9},    {Line::ComponentClose, 0, 3},
};

// clang-format off
inline constexpr Operation OPERATIONS[] = {
// op / export name / method / file name piece / log prefix / busy code / busy message / limit
//     / parameter blocks / irregular lines
{OP_ATIVARSAT, "AtivarSAT", "AtivarSAT", "/AtivarSAT", "XML_AtivarSAT: ", "04098", TENTE_NOVAMENTE, &T_ATIV,
    {kSessao, {"subComando", kStr, Form::Int, nullptr}, kCodigo,
     {"CNPJ", kStr, Form::Text, nullptr}, {"cUF", kInt, Form::Int, nullptr}}, {}},
{OP_COMUNICARCERTIFICADOICPBRASIL, "ComunicarCertificadoICPBRASIL", nullptr, nullptr, nullptr, "05098",
    TENTE_NOVAMENTE, &T_ICP,
    {kSessao, kCodigo, {"certificado", kStr, Form::Text, nullptr}}, {}},
{OP_ENVIARDADOSVENDA, "EnviarDadosVenda", "EnviarDadosVenda", "/EnviarDadosVenda", "XML_enviarDadosVenda: ",
    "06098", OOOO_TENTE_NOVAMENTE, &T_VENDA,
    {kSessao, kCodigo, {"dadosVenda", kStr, Form::Cdata, nullptr},
     kNrDocumento}, {}},
{OP_CANCELARULTIMAVENDA, "CancelarUltimaVenda", "CancelarUltimaVenda", "/CancelarUltimaVenda",
    "XML_CancelarUltimaVenda: ", "07098", OOOO_TENTE_NOVAMENTE, &T_CANC,
    {kSessao, kCodigo, {"chave", kStr, Form::Text, nullptr},
     {"dadosCancelamento", kStr, Form::Cdata, nullptr}}, {}},
{OP_CONSULTARSAT, "ConsultarSAT", "ConsultarMFe", "/ConsultarMFe", "XML_ConsultarSAT: ", "08098",
    TENTE_NOVAMENTE, &T_CONS,
    {kSessao}, {}},
{OP_TESTEFIMAFIM, "TesteFimAFim", "TesteFimAFim", "/TesteFimaFim", "XML_TesteFimAFim: ", "09098",
    TENTE_NOVAMENTE, &T_FIM,
    {kSessao, kCodigo, {"dadosVenda", kStr, Form::Cdata, nullptr}}, {}},
{OP_CONSULTARSTATUSOPERACIONAL, "ConsultarStatusOperacional", "ConsultarStatusOperacional",
    "/ConsultarStatusOperacional", "XML_ConsultarStatusOperacional: ", "10098", TENTE_NOVAMENTE, &T_STAT,
    {kSessao, kCodigo}, kStatusIndents},
{OP_CONSULTARSTATUSOPERACIONALMFE, "ConsultarStatusOperacionalMFE", "ConsultarStatusOperacionalMFE",
    "/ConsultarStatusOperacionalMFE", "XML_ConsultarStatusOperacionalMFE: ", "10098", TENTE_NOVAMENTE, &T_STAT,
    {kSessao, kCodigo}, kStatusIndents},
{OP_CONSULTARNUMEROSESSAO, "ConsultarNumeroSessao", "ConsultarNumeroSessao", "/ConsultarNumeroSessao",
    "XML_ConsultarNumeroSessao: ", "11098", TENTE_NOVAMENTE, &T_SESSAO,
    {kSessao, kCodigo, {"cNumeroDeSessao", kInt, Form::Six, nullptr}}, {}},
{OP_CONFIGURARINTERFACEDEREDE, "ConfigurarInterfaceDeRede", "ConfigurarInterfaceDeRede",
    "/ConfigurarInterfaceDeRede", "XML_ConfigurarInterfaceDeRede: ", "12098", TENTE_NOVAMENTE, &T_REDE,
    {kSessao, kCodigo, {"dadosConfiguracao", kStr, Form::Cdata, nullptr},
     kNrDocumento}, {}},
{OP_CONFIGURARINTERFACEDEREDEMFE, "ConfigurarInterfaceDeRedeMFE", "ConfigurarInterfaceDeRedeMFE",
    "/ConfigurarInterfaceDeRedeMFE", "XML_ConfigurarInterfaceDeRedeMFE: ", "12098", TENTE_NOVAMENTE, &T_REDE,
    {kSessao, kCodigo, {"dadosConfiguracao", kStr, Form::Cdata, nullptr},
     kNrDocumento}, {}},
{OP_ASSOCIARASSINATURA, "AssociarAssinatura", "AssociarAssinatura", "/AssociarAssinatura",
    "XML_AssociarAssinatura: ", "13098", TENTE_NOVAMENTE, &T_ASSOC,
    {kSessao, kCodigo, {"cnpjValue", kStr, Form::Text, nullptr},
     {"assinaturaCNPJs", kStr, Form::Text, nullptr}}, {}},
{OP_ATUALIZARSOFTWARESAT, "AtualizarSoftwareSAT", "AtualizarSoftwareSAT", "/AtualizarSoftwareSAT",
    "XML_AtualizarSoftwareSAT: ", "14098", TENTE_NOVAMENTE, &T_ATUAL,
    {kSessao, kCodigo}, {}},
{OP_EXTRAIRLOGS, "ExtrairLogs", "ExtrairLogs", "/ExtrairLogs", "XML_ExtrairLogs: ", "15098", TENTE_NOVAMENTE,
    &T_LOGS,
    {kSessao, kCodigo}, {}},
{OP_BLOQUEARSAT, "BloquearSAT", "BloquearSAT", "/BloquearSAT", "XML_BloquearSAT: ", "16098", TENTE_NOVAMENTE,
    &T_BLOQ,
    {kSessao, kCodigo}, {}},
{OP_DESBLOQUEARSAT, "DesbloquearSAT", "DesbloquearSAT", "/DesbloquearSAT", "XML_DesbloquearSAT: ", "17098",
    TENTE_NOVAMENTE, &T_DESBLOQ,
    {kSessao, kCodigo}, {}},
{OP_TROCARCODIGODEATIVACAO, "TrocarCodigoDeAtivacao", "TrocarCodigoDeAtivacao", "/TrocarCodigoAtivacao",
    "XML_TrocarCodigoAtivacao: ", "18098", TENTE_NOVAMENTE, &T_CODATIV,
    {kSessao, kCodigo, {"opcao", kInt, Form::Int, nullptr},
     {"novoCodigo", kStr, Form::Code, nullptr}, {"confNovoCodigo", kStr, Form::Code, nullptr}}, {}},
};
// clang-format on

// One argument of a fiscal-module call, as the export received it: a 32-bit
// integer or a host text (a null pointer reads as the empty text). It knows
// which of the two it holds; reading the other kind is a fault of the
// caller, which arguments_fit() rules out.
class Arg {
public:
    constexpr Arg(int32_t v) : is_text_(false), number_(v) {}
    constexpr Arg(const char* t) : is_text_(true), text_(t) {}
    constexpr bool is_text() const { return is_text_; }
    constexpr int32_t number() const { return is_text_ ? 0 : number_; }
    constexpr std::string_view text() const {
        return is_text_ && text_ != nullptr ? std::string_view(text_) : std::string_view();
    }
    // The argument as the export received it: the number, or the host's
    // pointer itself (null included).
    template <typename T>
    constexpr T as() const {
        if constexpr (std::is_same_v<T, int32_t>)
            return number();
        else
            return is_text_ ? text_ : nullptr;
    }

private:
    bool is_text_;
    int32_t number_ = 0;
    const char* text_ = nullptr;
};

// Whether `args` are the operation's arguments: one per parameter that takes
// one, in order, each of its kind.
constexpr bool arguments_fit(const Operation& op, const Arg* args, std::size_t count) {
    std::size_t k = 0;
    for (const Param& p : op.params) {
        if (!takes_argument(p)) continue;
        if (k == count || args[k].is_text() == takes_number(p)) return false;
        ++k;
    }
    return k == count;
}

// The same for the parameter types of an export, at compile time.
template <typename... A>
constexpr bool arguments_fit(const Operation& op) {
    static_assert(((std::is_same_v<A, int32_t> || std::is_same_v<A, const char*>) && ...),
                  "fiscal-module arguments are 32-bit integers and host texts");
    if constexpr (sizeof...(A) == 0) {
        return argument_count(op) == 0;
    } else {
        const Arg args[] = {Arg(A())...};
        return arguments_fit(op, args, sizeof...(A));
    }
}

// The table has one row per operation, each in its operation's place, and
// every row's first parameter is the session number (the busy reply's).
constexpr bool rows_in_order() {
    for (std::size_t k = 0; k < std::size(OPERATIONS); ++k)
        if (OPERATIONS[k].op != k || OPERATIONS[k].params.count == 0 ||
            !takes_number(OPERATIONS[k].params[0]))
            return false;
    return true;
}
static_assert(std::size(OPERATIONS) == OP_COUNT, "one row per operation");
static_assert(rows_in_order(), "each row in its operation's place, the session number first");

}  // namespace velmo
