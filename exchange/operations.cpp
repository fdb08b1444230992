/*
 * Fills the operation table, one row per fiscal-module operation: export name, method, file-name
 * piece, log prefix, busy code and message, time limit, the parameter blocks with their count, and
 * the irregular indents with theirs. Rows reuse the shared session, activation-code and
 * document-number blocks. Both operational-status rows point at one indent list: parameters open
 * at five blanks, block 1's comment and value and block 2's name stand at nine, and the component
 * closes at three. The ComunicarCertificadoICPBRASIL row has no method, file piece or log prefix,
 * so it writes no request. The static_assert accepts exactly seventeen rows.
 */
#include "exchange/operations.h"

namespace velmo {
namespace {

// These are the type comments written before each parameter value. The comment follows the row,
// not the form: subComando is read as an integer argument yet carries the string comment.
constexpr const char* I = "<!--int-->";
constexpr const char* S = "<!--string-->";

// The parameter rows that most operations share.
constexpr Param kSessao = {"numeroSessao", I, Form::Int, nullptr};
// The activation code goes into the document as given but is masked in every debug line;
// TrocarCodigoDeAtivacao uses the same form for both of its new codes.
constexpr Param kCodigo = {"codigoDeAtivacao", S, Form::Code, nullptr};
// A constant block takes no argument and always writes "01", so EnviarDadosVenda's four blocks
// need only three export arguments.
constexpr Param kNrDocumento = {"nrDocumento", S, Form::Const, "01"};

// The lines of the two operational-status documents that stand with other
// leading blanks than the frame and the block give them.
constexpr Indent kStatusIndents[] = {
    {Line::ParamsOpen, 0, 5},   {Line::BlockComment, 1, 9},   {Line::BlockValue, 1, 9},
    {Line::BlockName, 2, 9},    {Line::ComponentClose, 0, 3},
};

}  // namespace

// clang-format off
constexpr Operation OPERATIONS[OP_COUNT] = {
// export name / method / file name piece / log prefix / busy code / busy message / limit / parameters / irregular lines
{"AtivarSAT", "AtivarSAT", "/AtivarSAT", "XML_AtivarSAT: ", "04098", TENTE_NOVAMENTE, &T_ATIV,
    5, {kSessao, {"subComando", S, Form::Int, nullptr}, kCodigo, {"CNPJ", S, Form::Text, nullptr},
        {"cUF", I, Form::Int, nullptr}}, nullptr, 0},
{"ComunicarCertificadoICPBRASIL", nullptr, nullptr, nullptr, "05098", TENTE_NOVAMENTE, &T_ICP,
    3, {kSessao, kCodigo, {"certificado", S, Form::Text, nullptr}}, nullptr, 0},
{"EnviarDadosVenda", "EnviarDadosVenda", "/EnviarDadosVenda", "XML_enviarDadosVenda: ", "06098",
    OOOO_TENTE_NOVAMENTE, &T_VENDA,
    4, {kSessao, kCodigo, {"dadosVenda", S, Form::Cdata, nullptr}, kNrDocumento}, nullptr, 0},
{"CancelarUltimaVenda", "CancelarUltimaVenda", "/CancelarUltimaVenda", "XML_CancelarUltimaVenda: ", "07098",
    OOOO_TENTE_NOVAMENTE, &T_CANC,
    4, {kSessao, kCodigo, {"chave", S, Form::Text, nullptr}, {"dadosCancelamento", S, Form::Cdata, nullptr}},
    nullptr, 0},
{"ConsultarSAT", "ConsultarMFe", "/ConsultarMFe", "XML_ConsultarSAT: ", "08098", TENTE_NOVAMENTE, &T_CONS,
    1, {kSessao}, nullptr, 0},
{"TesteFimAFim", "TesteFimAFim", "/TesteFimaFim", "XML_TesteFimAFim: ", "09098", TENTE_NOVAMENTE, &T_FIM,
    3, {kSessao, kCodigo, {"dadosVenda", S, Form::Cdata, nullptr}}, nullptr, 0},
{"ConsultarStatusOperacional", "ConsultarStatusOperacional", "/ConsultarStatusOperacional",
    "XML_ConsultarStatusOperacional: ", "10098", TENTE_NOVAMENTE, &T_STAT,
    2, {kSessao, kCodigo}, kStatusIndents, 5},
{"ConsultarStatusOperacionalMFE", "ConsultarStatusOperacionalMFE", "/ConsultarStatusOperacionalMFE",
    "XML_ConsultarStatusOperacionalMFE: ", "10098", TENTE_NOVAMENTE, &T_STAT,
    2, {kSessao, kCodigo}, kStatusIndents, 5},
{"ConsultarNumeroSessao", "ConsultarNumeroSessao", "/ConsultarNumeroSessao", "XML_ConsultarNumeroSessao: ",
    "11098", TENTE_NOVAMENTE, &T_SESSAO,
    3, {kSessao, kCodigo, {"cNumeroDeSessao", I, Form::Six, nullptr}}, nullptr, 0},
{"ConfigurarInterfaceDeRede", "ConfigurarInterfaceDeRede", "/ConfigurarInterfaceDeRede",
    "XML_ConfigurarInterfaceDeRede: ", "12098", TENTE_NOVAMENTE, &T_REDE,
    4, {kSessao, kCodigo, {"dadosConfiguracao", S, Form::Cdata, nullptr}, kNrDocumento}, nullptr, 0},
{"ConfigurarInterfaceDeRedeMFE", "ConfigurarInterfaceDeRedeMFE", "/ConfigurarInterfaceDeRedeMFE",
    "XML_ConfigurarInterfaceDeRedeMFE: ", "12098", TENTE_NOVAMENTE, &T_REDE,
    4, {kSessao, kCodigo, {"dadosConfiguracao", S, Form::Cdata, nullptr}, kNrDocumento}, nullptr, 0},
{"AssociarAssinatura", "AssociarAssinatura", "/AssociarAssinatura", "XML_AssociarAssinatura: ", "13098",
    TENTE_NOVAMENTE, &T_ASSOC,
    4, {kSessao, kCodigo, {"cnpjValue", S, Form::Text, nullptr}, {"assinaturaCNPJs", S, Form::Text, nullptr}},
    nullptr, 0},
{"AtualizarSoftwareSAT", "AtualizarSoftwareSAT", "/AtualizarSoftwareSAT", "XML_AtualizarSoftwareSAT: ",
    "14098", TENTE_NOVAMENTE, &T_ATUAL, 2, {kSessao, kCodigo}, nullptr, 0},
{"ExtrairLogs", "ExtrairLogs", "/ExtrairLogs", "XML_ExtrairLogs: ", "15098", TENTE_NOVAMENTE, &T_LOGS,
    2, {kSessao, kCodigo}, nullptr, 0},
{"BloquearSAT", "BloquearSAT", "/BloquearSAT", "XML_BloquearSAT: ", "16098", TENTE_NOVAMENTE, &T_BLOQ,
    2, {kSessao, kCodigo}, nullptr, 0},
{"DesbloquearSAT", "DesbloquearSAT", "/DesbloquearSAT", "XML_DesbloquearSAT: ", "17098", TENTE_NOVAMENTE,
    &T_DESBLOQ, 2, {kSessao, kCodigo}, nullptr, 0},
{"TrocarCodigoDeAtivacao", "TrocarCodigoDeAtivacao", "/TrocarCodigoAtivacao", "XML_TrocarCodigoAtivacao: ",
    "18098", TENTE_NOVAMENTE, &T_CODATIV,
    5, {kSessao, kCodigo, {"opcao", I, Form::Int, nullptr}, {"novoCodigo", S, Form::Code, nullptr},
        {"confNovoCodigo", S, Form::Code, nullptr}}, nullptr, 0},
};
// clang-format on

static_assert(sizeof(OPERATIONS) / sizeof(OPERATIONS[0]) == 17, "seventeen fiscal-module operations");

}  // namespace velmo
