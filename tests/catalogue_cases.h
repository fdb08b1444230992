// The seventeen fiscal-module operations as the unit and the end-to-end tests
// see them from outside: request file, debug copy, busy reply and settings
// key, with representative arguments in the host program's notation
// (i:NUMBER, s:TEXT, c:CODE for an activation code, null). Each writing
// operation's request document for these arguments, with the identifier
// 54881350, is the file golden/<name>.xml beside the exchange tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace catalogue {

struct Case {
    const char* name;        // the export
    const char* method;      // the Metodo's Nome; null: the operation writes no request
    const char* file_piece;  // between the input folder and the identifier
    const char* log_prefix;  // before the debug copy
    const char* busy_code;
    bool zeros;             // the busy message carries the extra field "0000|"
    const char* limit_key;  // the TIMEOUT key that sets its time limit
    std::vector<std::string> args;
};

// clang-format off
inline const Case kCases[] = {
{"AtivarSAT", "AtivarSAT", "/AtivarSAT", "XML_AtivarSAT: ", "04098", false, "T_ATIVAR_SAT",
    {"i:123", "i:1", "c:K-ativ-1", "s:12345678000199", "i:35"}},
{"ComunicarCertificadoICPBRASIL", nullptr, nullptr, nullptr, "05098", false, "T_COMUNICAR_CERTIFICADO_ICPBRASIL",
    {"i:123", "c:K-icp-2", "s:MIIFzCCA7SgAwIBAgIQ"}},
{"EnviarDadosVenda", "EnviarDadosVenda", "/EnviarDadosVenda", "XML_enviarDadosVenda: ", "06098", true,
    "T_ENVIAR_DADOS_VENDA",
    {"i:123", "c:K-venda-3",
     "s:<CFe><infCFe versaoDadosEnt=\"0.08\"><ide><CNPJ>16716114000172</CNPJ></ide>"
     "<det nItem=\"1\"><prod><xProd>P&G</xProd></prod></det></infCFe></CFe>"}},
{"CancelarUltimaVenda", "CancelarUltimaVenda", "/CancelarUltimaVenda", "XML_CancelarUltimaVenda: ", "07098", true,
    "T_CANCELAR_ULTIMA_VENDA",
    {"i:123", "c:K-canc-4", "s:CFe35150812345678000199590000000010000010000011",
     "s:<CFeCanc><infCFe chCanc=\"CFe35150812345678000199590000000010000010000011\"/></CFeCanc>"}},
{"ConsultarSAT", "ConsultarMFe", "/ConsultarMFe", "XML_ConsultarSAT: ", "08098", false, "T_CONSULTAR_SAT",
    {"i:123"}},
{"TesteFimAFim", "TesteFimAFim", "/TesteFimaFim", "XML_TesteFimAFim: ", "09098", false, "T_TESTE_FIM_A_FIM",
    {"i:123", "c:K-teste-5", "s:<CFe><infCFe versaoDadosEnt=\"0.08\"/></CFe>"}},
{"ConsultarStatusOperacional", "ConsultarStatusOperacional", "/ConsultarStatusOperacional",
    "XML_ConsultarStatusOperacional: ", "10098", false, "T_CONSULTAR_STATUS_OPERACIONAL",
    {"i:123", "c:K-status-6"}},
{"ConsultarStatusOperacionalMFE", "ConsultarStatusOperacionalMFE", "/ConsultarStatusOperacionalMFE",
    "XML_ConsultarStatusOperacionalMFE: ", "10098", false, "T_CONSULTAR_STATUS_OPERACIONAL",
    {"i:123", "c:K-status-7"}},
{"ConsultarNumeroSessao", "ConsultarNumeroSessao", "/ConsultarNumeroSessao", "XML_ConsultarNumeroSessao: ",
    "11098", false, "T_CONSULTAR_NUMERO_SESSAO",
    {"i:123", "c:K-sessao-8", "i:45"}},
{"ConfigurarInterfaceDeRede", "ConfigurarInterfaceDeRede", "/ConfigurarInterfaceDeRede",
    "XML_ConfigurarInterfaceDeRede: ", "12098", false, "T_CONFIGURAR_INTERFACE_DE_REDE",
    {"i:123", "c:K-rede-9", "s:<config><tipoInter>ETHE</tipoInter><tipoLan>DHCP</tipoLan></config>"}},
{"ConfigurarInterfaceDeRedeMFE", "ConfigurarInterfaceDeRedeMFE", "/ConfigurarInterfaceDeRedeMFE",
    "XML_ConfigurarInterfaceDeRedeMFE: ", "12098", false, "T_CONFIGURAR_INTERFACE_DE_REDE",
    {"i:123", "c:K-rede-10", "s:<config><tipoInter>WIFI</tipoInter></config>"}},
{"AssociarAssinatura", "AssociarAssinatura", "/AssociarAssinatura", "XML_AssociarAssinatura: ", "13098", false,
    "T_ASSOCIAR_ASSINATURA",
    {"i:123", "c:K-assoc-11", "s:1671611400017212345678000199", "s:SGR-SAT-ASSINATURA-AC"}},
{"AtualizarSoftwareSAT", "AtualizarSoftwareSAT", "/AtualizarSoftwareSAT", "XML_AtualizarSoftwareSAT: ", "14098",
    false, "T_ATUALIZAR_SOFTWARE_SAT",
    {"i:123", "c:K-atual-12"}},
{"ExtrairLogs", "ExtrairLogs", "/ExtrairLogs", "XML_ExtrairLogs: ", "15098", false, "T_EXTRAIR_LOGS",
    {"i:123", "c:K-logs-13"}},
{"BloquearSAT", "BloquearSAT", "/BloquearSAT", "XML_BloquearSAT: ", "16098", false, "T_BLOQUEAR_SAT",
    {"i:123", "c:K-bloq-14"}},
{"DesbloquearSAT", "DesbloquearSAT", "/DesbloquearSAT", "XML_DesbloquearSAT: ", "17098", false,
    "T_DESBLOQUEAR_SAT",
    {"i:123", "c:K-desbloq-15"}},
{"TrocarCodigoDeAtivacao", "TrocarCodigoDeAtivacao", "/TrocarCodigoAtivacao", "XML_TrocarCodigoAtivacao: ",
    "18098", false, "T_TROCAR_CODIGO_DE_ATIVACAO",
    {"i:123", "c:K-atual-16", "i:1", "c:K-novo-17", "c:K-conf-18"}},
};
// clang-format on

// The busy reply of an operation for a session number already in six digits.
inline std::string busy_reply(const Case& c, const std::string& session) {
    return session + "|" + c.busy_code + "|" + (c.zeros ? "0000|" : "") +
           "SAT em processamento. Tente novamente.||";
}

// An argument's text without its notation ("i:", "s:", "c:"); empty for null.
inline std::string arg_text(const std::string& arg) { return arg == "null" ? std::string() : arg.substr(2); }

// The arguments as the host program takes them, where a code is a text.
inline std::vector<std::string> host_program_args(const Case& c) {
    std::vector<std::string> out = c.args;
    for (std::string& a : out)
        if (a.rfind("c:", 0) == 0) a[0] = 's';
    return out;
}

// The arguments as a host passes them: numbers by value, texts as pointers
// into `args` itself (which must outlive them), "null" as the null pointer.
template <class Arg>
std::vector<Arg> host_args(const std::vector<std::string>& args) {
    std::vector<Arg> out;
    for (const std::string& a : args) {
        if (a.rfind("i:", 0) == 0)
            out.emplace_back(static_cast<int32_t>(std::strtoll(a.c_str() + 2, nullptr, 10)));
        else
            out.emplace_back(a == "null" ? nullptr : a.c_str() + 2);
    }
    return out;
}

}  // namespace catalogue
