// The exported fiscal-module functions and the load-time start-up.
//
// Every export is stdcall with undecorated names, realigns the stack on entry
// (a Pascal host may call with 4-byte alignment) and runs the call frame,
// which masks the floating-point environment and catches everything.
#include <cstdint>
#include <pthread.h>

#include "library/call_frame.h"
#include "library/startup.h"
#include "platform/fp_guard.h"
#include "platform/xml_document.h"

#define VELMO_EXPORT extern "C" __attribute__((visibility("default"), stdcall, force_align_arg_pointer))

using namespace velmo;

namespace {

void in_forked_child() { after_fork_in_child(); }

__attribute__((constructor, force_align_arg_pointer)) void velmo_startup() {
    FpGuard fp;
    // A fork while another thread is inside a call must not leave the child
    // with a lock whose holder it does not have. The handler goes with the
    // library when it is unloaded.
    pthread_atfork(nullptr, nullptr, in_forked_child);
    try {
        xml_init();  // its one-time set-up computes a NaN: keep it in here
        LIBRARY_STARTUP();
    } catch (...) {
        // The load never fails: the compiled-in settings stand.
    }
}

}  // namespace

VELMO_EXPORT const char* AtivarSAT(int32_t NUMEROSESSAO, int32_t SUBCOMANDO, const char* CODIGODEATIVACAO,
                                   const char* CNPJ, int32_t CUF) {
    const Arg args[] = {NUMEROSESSAO, SUBCOMANDO, CODIGODEATIVACAO, CNPJ, CUF};
    return CALL_FRAME(OP_ATIVARSAT, args,
                      [](const Arg* a) { return XML_ATIVARSAT(a[0].i, a[1].i, a[2].s, a[3].s, a[4].i); });
}

VELMO_EXPORT const char* ComunicarCertificadoICPBRASIL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                       const char* CERTIFICADO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, CERTIFICADO};
    return CALL_FRAME(OP_COMUNICARCERTIFICADOICPBRASIL, args, [](const Arg* a) {
        return XML_COMUNICARCERTIFICADOICPBRASIL(a[0].i, a[1].s, a[2].s);
    });
}

VELMO_EXPORT const char* EnviarDadosVenda(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                          const char* DADOSVENDA) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA};
    return CALL_FRAME(OP_ENVIARDADOSVENDA, args,
                      [](const Arg* a) { return XML_ENVIARDADOSVENDA(a[0].i, a[1].s, a[2].s); });
}

VELMO_EXPORT const char* CancelarUltimaVenda(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                             const char* CHAVE, const char* DADOSCANCELAMENTO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, CHAVE, DADOSCANCELAMENTO};
    return CALL_FRAME(OP_CANCELARULTIMAVENDA, args,
                      [](const Arg* a) { return XML_CANCELARULTIMAVENDA(a[0].i, a[1].s, a[2].s, a[3].s); });
}

VELMO_EXPORT const char* ConsultarSAT(int32_t NUMEROSESSAO) {
    const Arg args[] = {NUMEROSESSAO};
    return CALL_FRAME(OP_CONSULTARSAT, args, [](const Arg* a) { return XML_CONSULTARSAT(a[0].i); });
}

VELMO_EXPORT const char* TesteFimAFim(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* DADOSVENDA) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA};
    return CALL_FRAME(OP_TESTEFIMAFIM, args,
                      [](const Arg* a) { return XML_TESTEFIMAFIM(a[0].i, a[1].s, a[2].s); });
}

VELMO_EXPORT const char* ConsultarStatusOperacional(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return CALL_FRAME(OP_CONSULTARSTATUSOPERACIONAL, args,
                      [](const Arg* a) { return XML_CONSULTARSTATUSOPERACIONAL(a[0].i, a[1].s); });
}

VELMO_EXPORT const char* ConsultarStatusOperacionalMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return CALL_FRAME(OP_CONSULTARSTATUSOPERACIONALMFE, args,
                      [](const Arg* a) { return XML_CONSULTARSTATUSOPERACIONALMFE(a[0].i, a[1].s); });
}

VELMO_EXPORT const char* ConsultarNumeroSessao(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                               int32_t CNUMERODESESSAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, CNUMERODESESSAO};
    return CALL_FRAME(OP_CONSULTARNUMEROSESSAO, args,
                      [](const Arg* a) { return XML_CONSULTARNUMEROSESSAO(a[0].i, a[1].s, a[2].i); });
}

VELMO_EXPORT const char* ConfigurarInterfaceDeRede(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                   const char* DADOSCONFIGURACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, DADOSCONFIGURACAO};
    return CALL_FRAME(OP_CONFIGURARINTERFACEDEREDE, args,
                      [](const Arg* a) { return XML_CONFIGURARINTERFACEDEREDE(a[0].i, a[1].s, a[2].s); });
}

VELMO_EXPORT const char* ConfigurarInterfaceDeRedeMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                      const char* DADOSCONFIGURACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, DADOSCONFIGURACAO};
    return CALL_FRAME(OP_CONFIGURARINTERFACEDEREDEMFE, args,
                      [](const Arg* a) { return XML_CONFIGURARINTERFACEDEREDEMFE(a[0].i, a[1].s, a[2].s); });
}

VELMO_EXPORT const char* AssociarAssinatura(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                            const char* CNPJVALUE, const char* ASSINATURACNPJS) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, CNPJVALUE, ASSINATURACNPJS};
    return CALL_FRAME(OP_ASSOCIARASSINATURA, args,
                      [](const Arg* a) { return XML_ASSOCIARASSINATURA(a[0].i, a[1].s, a[2].s, a[3].s); });
}

VELMO_EXPORT const char* AtualizarSoftwareSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return CALL_FRAME(OP_ATUALIZARSOFTWARESAT, args,
                      [](const Arg* a) { return XML_ATUALIZARSOFTWARESAT(a[0].i, a[1].s); });
}

VELMO_EXPORT const char* ExtrairLogs(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return CALL_FRAME(OP_EXTRAIRLOGS, args, [](const Arg* a) { return XML_EXTRAIRLOGS(a[0].i, a[1].s); });
}

VELMO_EXPORT const char* BloquearSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return CALL_FRAME(OP_BLOQUEARSAT, args, [](const Arg* a) { return XML_BLOQUEARSAT(a[0].i, a[1].s); });
}

VELMO_EXPORT const char* DesbloquearSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO};
    return CALL_FRAME(OP_DESBLOQUEARSAT, args,
                      [](const Arg* a) { return XML_DESBLOQUEARSAT(a[0].i, a[1].s); });
}

VELMO_EXPORT const char* TrocarCodigoDeAtivacao(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, int32_t OPCAO,
                                                const char* NOVOCODIGO, const char* CONFNOVOCODIGO) {
    const Arg args[] = {NUMEROSESSAO, CODIGODEATIVACAO, OPCAO, NOVOCODIGO, CONFNOVOCODIGO};
    return CALL_FRAME(OP_TROCARCODIGODEATIVACAO, args, [](const Arg* a) {
        return XML_TROCARCODIGODEATIVACAO(a[0].i, a[1].s, a[2].i, a[3].s, a[4].s);
    });
}

// No fiscal-module call: reads nothing, changes nothing.
VELMO_EXPORT const char* SetDriver(const char* PARAMETRO, const char* VALOR) {
    (void)PARAMETRO;
    (void)VALOR;
    return "";
}
