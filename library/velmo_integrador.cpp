// The exported fiscal-module functions and the load-time start-up.
//
// Every export is stdcall with undecorated names, realigns the stack on entry
// (a Pascal host may call with 4-byte alignment) and is its argument list
// and one call: the call frame runs its operation's row, masks the
// floating-point environment and catches everything.
#include <cstdint>

#include "library/call_frame.h"
#include "library/startup.h"
#include "platform/fp_guard.h"
#include "platform/xml_document.h"

// Every export below uses this one macro. extern "C" keeps the names undecorated, default
// visibility lets the host find them in the shared library, stdcall fixes who pops the arguments,
// and force_align_arg_pointer realigns the stack. Dropping any of these changes how the host finds
// or calls the functions.
#define VELMO_EXPORT extern "C" __attribute__((visibility("default"), stdcall, force_align_arg_pointer))

using namespace velmo;

namespace {

// Runs when the library is loaded, so the lock mode, folders and time limits are set before any
// export runs. The FpGuard is made outside the try so that it covers both steps and is restored on
// every way out.
__attribute__((constructor, force_align_arg_pointer)) void velmo_startup() {
    FpGuard fp;
    try {
        xml_init();  // its one-time set-up computes a NaN: keep it in here
        LIBRARY_STARTUP();
    } catch (...) {
        // The load never fails: the compiled-in settings stand.
    }
}

}  // namespace

// Each export is a single CALL with its arguments in the order of its operation's row. CALL's
// static_assert rejects a list that does not fit when the code is compiled. CALL_FRAME turns every
// failure into a reply text, so no exception reaches the host.
VELMO_EXPORT const char* AtivarSAT(int32_t NUMEROSESSAO, int32_t SUBCOMANDO, const char* CODIGODEATIVACAO,
                                   const char* CNPJ, int32_t CUF) {
    // The host has to finish with the returned text before this thread calls another export,
    // because the call frame stores the reply in the thread's reply buffer and the next call
    // replaces it.
    return CALL<OP_ATIVARSAT>(NUMEROSESSAO, SUBCOMANDO, CODIGODEATIVACAO, CNPJ, CUF);
}

VELMO_EXPORT const char* ComunicarCertificadoICPBRASIL(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                       const char* CERTIFICADO) {
    return CALL<OP_COMUNICARCERTIFICADOICPBRASIL>(NUMEROSESSAO, CODIGODEATIVACAO, CERTIFICADO);
}

VELMO_EXPORT const char* EnviarDadosVenda(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                          const char* DADOSVENDA) {
    return CALL<OP_ENVIARDADOSVENDA>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA);
}

VELMO_EXPORT const char* CancelarUltimaVenda(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                             const char* CHAVE, const char* DADOSCANCELAMENTO) {
    return CALL<OP_CANCELARULTIMAVENDA>(NUMEROSESSAO, CODIGODEATIVACAO, CHAVE, DADOSCANCELAMENTO);
}

VELMO_EXPORT const char* ConsultarSAT(int32_t NUMEROSESSAO) {
    return CALL<OP_CONSULTARSAT>(NUMEROSESSAO);
}

VELMO_EXPORT const char* TesteFimAFim(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, const char* DADOSVENDA) {
    return CALL<OP_TESTEFIMAFIM>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSVENDA);
}

VELMO_EXPORT const char* ConsultarStatusOperacional(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return CALL<OP_CONSULTARSTATUSOPERACIONAL>(NUMEROSESSAO, CODIGODEATIVACAO);
}

VELMO_EXPORT const char* ConsultarStatusOperacionalMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return CALL<OP_CONSULTARSTATUSOPERACIONALMFE>(NUMEROSESSAO, CODIGODEATIVACAO);
}

VELMO_EXPORT const char* ConsultarNumeroSessao(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                               int32_t CNUMERODESESSAO) {
    return CALL<OP_CONSULTARNUMEROSESSAO>(NUMEROSESSAO, CODIGODEATIVACAO, CNUMERODESESSAO);
}

VELMO_EXPORT const char* ConfigurarInterfaceDeRede(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                   const char* DADOSCONFIGURACAO) {
    return CALL<OP_CONFIGURARINTERFACEDEREDE>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSCONFIGURACAO);
}

VELMO_EXPORT const char* ConfigurarInterfaceDeRedeMFE(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                                      const char* DADOSCONFIGURACAO) {
    return CALL<OP_CONFIGURARINTERFACEDEREDEMFE>(NUMEROSESSAO, CODIGODEATIVACAO, DADOSCONFIGURACAO);
}

VELMO_EXPORT const char* AssociarAssinatura(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO,
                                            const char* CNPJVALUE, const char* ASSINATURACNPJS) {
    return CALL<OP_ASSOCIARASSINATURA>(NUMEROSESSAO, CODIGODEATIVACAO, CNPJVALUE, ASSINATURACNPJS);
}

VELMO_EXPORT const char* AtualizarSoftwareSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return CALL<OP_ATUALIZARSOFTWARESAT>(NUMEROSESSAO, CODIGODEATIVACAO);
}

// Its reply may run to megabytes. An entry of the output folder is read only up to kReplyReadLimit
// (32 MiB).
VELMO_EXPORT const char* ExtrairLogs(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return CALL<OP_EXTRAIRLOGS>(NUMEROSESSAO, CODIGODEATIVACAO);
}

VELMO_EXPORT const char* BloquearSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return CALL<OP_BLOQUEARSAT>(NUMEROSESSAO, CODIGODEATIVACAO);
}

VELMO_EXPORT const char* DesbloquearSAT(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO) {
    return CALL<OP_DESBLOQUEARSAT>(NUMEROSESSAO, CODIGODEATIVACAO);
}

// In debug mode, the call line writes arguments that the row marks as codes as CODE_MASK, so the
// codes passed here do not reach the log in clear.
VELMO_EXPORT const char* TrocarCodigoDeAtivacao(int32_t NUMEROSESSAO, const char* CODIGODEATIVACAO, int32_t OPCAO,
                                                const char* NOVOCODIGO, const char* CONFNOVOCODIGO) {
    return CALL<OP_TROCARCODIGODEATIVACAO>(NUMEROSESSAO, CODIGODEATIVACAO, OPCAO, NOVOCODIGO, CONFNOVOCODIGO);
}

// No fiscal-module call: reads nothing, changes nothing.
VELMO_EXPORT const char* SetDriver(const char* PARAMETRO, const char* VALOR) {
    (void)PARAMETRO;
    (void)VALOR;
    // A string literal lasts as long as the library is loaded, so the pointer is never null. This
    // export takes no call lock and sets no FpGuard, unlike the ones above.
    return "";
}
