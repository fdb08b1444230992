// Everything that the calls of the library share: the settings with their
// compiled-in values, the call state, the call lock and the debug log writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace velmo {

// A time limit: minutes, then seconds, each 0..59.
struct TMOUT {
    uint16_t MM;
    uint16_t SS;
};

// Fixed texts and values.
inline constexpr std::string_view TENTE_NOVAMENTE = "SAT em processamento. Tente novamente.";
inline constexpr std::string_view OOOO_TENTE_NOVAMENTE = "0000|SAT em processamento. Tente novamente.";
inline constexpr unsigned KTEMPO_LOCK = 100;  // ms between two tries of the call lock
inline constexpr const char* KLOGFILE = "/tmp/lib_velmo.log";
inline constexpr std::string_view LIB_INI = "mfe.ini";
inline constexpr std::string_view DLL_VERSAO = "2.0.0.1";
inline constexpr std::string_view INPUTDIR = "/opt/integrador/input";
inline constexpr std::string_view OUTPUTDIR = "/opt/integrador/output";

// Stands in the debug log wherever an activation code (current, new or its
// confirmation) would: one fixed text, whatever the code and its length.
inline constexpr std::string_view CODE_MASK = "********";

// Shared settings: compiled-in values, overwritten only by the start-up.
// The two folders are named _INPUTMFESAT and _OUTPUTMFESAT; C++ reserves
// names that begin with an underscore and a capital, so the code spells them
// without it.
extern std::string INPUTMFESAT;
extern std::string OUTPUTMFESAT;
extern std::string SAT_DEBUG;
extern std::string SAT_NOPOPUP;
extern std::string SAT_LOCK;
extern bool MODODEBUG;
extern bool MODOLOCK;
extern TMOUT T_ATIV, T_ICP, T_VENDA, T_CANC, T_CONS, T_FIM, T_STAT, T_SESSAO, T_REDE, T_ASSOC, T_ATUAL,
    T_LOGS, T_BLOQ, T_DESBLOQ, T_CODATIV;

// The fifteen time limits in the order of the settings file's keys: the
// limit, its compiled-in value (the one place it is written), its key in
// section TIMEOUT and the start-up line that tells a new value.
struct TimeLimitRow {
    TMOUT* limit;
    TMOUT compiled_in;
    const char* key;
    const char* startup_line;
};
// clang-format off
//  limit       compiled-in  key                                   start-up line
inline constexpr TimeLimitRow TIME_LIMITS[] = {
    {&T_ATIV,    {5, 30},  "T_ATIVAR_SAT",                      "Timeout_AtivarSAT redefinido para: "},
    {&T_ICP,     {5, 30},  "T_COMUNICAR_CERTIFICADO_ICPBRASIL", "Timeout_ComunicarCertificadoICPBRASIL redefinido para: "},
    {&T_VENDA,   {0, 40},  "T_ENVIAR_DADOS_VENDA",              "Timeout_EnviarDadosVenda redefinido para: "},
    {&T_CANC,    {0, 33},  "T_CANCELAR_ULTIMA_VENDA",           "Timeout_CancelarUltimaVenda redefinido para: "},
    {&T_CONS,    {0, 14},  "T_CONSULTAR_SAT",                   "Timeout_ConsultarSAT redefinido para: "},
    {&T_FIM,     {0, 50},  "T_TESTE_FIM_A_FIM",                 "Timeout_TesteFimAFim redefinido para: "},
    {&T_STAT,    {0, 34},  "T_CONSULTAR_STATUS_OPERACIONAL",    "Timeout_ConsultarStatusOperacional redefinido para: "},
    {&T_SESSAO,  {0, 50},  "T_CONSULTAR_NUMERO_SESSAO",         "Timeout_ConsultarNumeroSessao redefinido para: "},
    {&T_REDE,    {0, 50},  "T_CONFIGURAR_INTERFACE_DE_REDE",    "Timeout_ConfigurarInterfacceDeRede redefinido para: "},
    {&T_ASSOC,   {30, 30}, "T_ASSOCIAR_ASSINATURA",             "Timeout_AssociarAssinatura redefinido para: "},
    {&T_ATUAL,   {30, 30}, "T_ATUALIZAR_SOFTWARE_SAT",          "Timeout_AtualizarSoftwareSAT redefinido para: "},
    {&T_LOGS,    {0, 50},  "T_EXTRAIR_LOGS",                    "Timeout_ExtrairLogs redefinido para: "},
    {&T_BLOQ,    {5, 30},  "T_BLOQUEAR_SAT",                    "Timeout_BloquearSAT redefinido para: "},
    {&T_DESBLOQ, {0, 50},  "T_DESBLOQUEAR_SAT",                 "Timeout_DesbloquearSAT redefinido para: "},
    {&T_CODATIV, {0, 50},  "T_TROCAR_CODIGO_DE_ATIVACAO",       "Timeout_TrocarCodigoDeAtivacao redefinido para: "},
};
// clang-format on
inline constexpr int kTimeLimitCount = static_cast<int>(std::size(TIME_LIMITS));
static_assert(kTimeLimitCount == 15, "fifteen time limits");

// Call state.
// The deadline of the call under way, in milliseconds of the monotonic clock
// (Env::monotonic_ms): a call stops waiting once that clock is no longer
// before it. An integer, so that the test is exact whatever the compiler
// keeps in registers, and on a clock that no change of the date and time
// moves; atomic, so that no reading ever sees half of a write, which two
// 32-bit moves would allow.
extern std::atomic<int64_t> TEMPO_TOUT;

// The call lock: the id of the process whose call holds it, 0 when free. A
// process made by fork while one of its parent's threads held it finds the
// parent's id there, and that holder does not exist in the child: the
// child's first call takes the lock over, however the child was made (a
// host's own fork handlers, a bare fork system call).
extern std::atomic<int32_t> LIB_LOCK;

// What each calling thread keeps: the text of its last call (`reply`, the
// reply buffer) and the answer of its last reply search (`answer`). One set
// per thread, so that the text a call returns stays valid until that
// thread's next call, even while other threads' calls store theirs. A
// thread's exit alone frees nothing (a host may hand the text to another
// thread and end the caller); the texts of threads that have ended are freed
// at the next call of any thread, and all of them when the library is
// unloaded.
struct ThreadTexts {
    std::string reply;
    std::string answer;
};
ThreadTexts& thread_texts();

// The calling thread's reply buffer.
std::string& BUFFERIN();

// Puts every setting and the call state back to the compiled-in values.
void reset_shared_state();

// Tests and takes the call lock in one step: true when it was already taken.
bool SATLOCK();
// Releases the call lock; always false.
bool SATUNLOCK();

// Appends "<date stamp>: <STRLOG>\n" to the debug log. A line that cannot be
// written is dropped; it never throws.
void ENVIALOG(std::string_view STRLOG);

// "d-m-yy hh:nn:ss", or "d-m-yy" alone during the first second after midnight.
std::string date_stamp(const LocalTime& t);

// A deadline `limit` from now on the monotonic clock.
int64_t deadline_after(const TMOUT& limit);

// Whether the monotonic clock is still strictly before TEMPO_TOUT.
bool before_deadline();

}  // namespace velmo
