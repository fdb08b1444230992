#include "exchange/udmx.h"

#include <cstdio>

namespace velmo {

// The texts are built before anything else of the library runs (the start-up
// that overwrites them included): prioritised initialisers come first.
#define VELMO_EARLY __attribute__((init_priority(101)))
std::string _INPUTMFESAT VELMO_EARLY{_INPUTDIR};
std::string _OUTPUTMFESAT VELMO_EARLY{_OUTPUTDIR};
std::string SAT_DEBUG VELMO_EARLY{"false"};
std::string SAT_NOPOPUP VELMO_EARLY{"true"};
std::string SAT_LOCK VELMO_EARLY{"true"};
#undef VELMO_EARLY

bool MODODEBUG = false;
bool MODOLOCK = true;
//  limit       compiled-in  key                                   start-up line
constexpr TimeLimitRow TIME_LIMITS[kTimeLimitCount] = {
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

// Each limit starts as its row's compiled-in value (constant initialisation).
TMOUT T_ATIV = TIME_LIMITS[0].compiled_in, T_ICP = TIME_LIMITS[1].compiled_in,
      T_VENDA = TIME_LIMITS[2].compiled_in, T_CANC = TIME_LIMITS[3].compiled_in,
      T_CONS = TIME_LIMITS[4].compiled_in, T_FIM = TIME_LIMITS[5].compiled_in,
      T_STAT = TIME_LIMITS[6].compiled_in, T_SESSAO = TIME_LIMITS[7].compiled_in,
      T_REDE = TIME_LIMITS[8].compiled_in, T_ASSOC = TIME_LIMITS[9].compiled_in,
      T_ATUAL = TIME_LIMITS[10].compiled_in, T_LOGS = TIME_LIMITS[11].compiled_in,
      T_BLOQ = TIME_LIMITS[12].compiled_in, T_DESBLOQ = TIME_LIMITS[13].compiled_in,
      T_CODATIV = TIME_LIMITS[14].compiled_in;

thread_local std::string BUFFERIN;
double TEMPO_TOUT = 0;
std::atomic<bool> LIB_LOCK{false};

void reset_shared_state() {
    _INPUTMFESAT = _INPUTDIR;
    _OUTPUTMFESAT = _OUTPUTDIR;
    SAT_DEBUG = "false";
    SAT_NOPOPUP = "true";
    SAT_LOCK = "true";
    MODODEBUG = false;
    MODOLOCK = true;
    for (const TimeLimitRow& row : TIME_LIMITS) *row.limit = row.compiled_in;
    TEMPO_TOUT = 0;
    BUFFERIN.clear();
    LIB_LOCK.store(false);
}

bool SATLOCK() { return LIB_LOCK.exchange(true, std::memory_order_acquire); }

bool SATUNLOCK() {
    LIB_LOCK.store(false, std::memory_order_release);
    return false;
}

std::string date_stamp(const LocalTime& t) {
    char buf[48];
    int n;
    if (t.hour == 0 && t.minute == 0 && t.second == 0)
        n = std::snprintf(buf, sizeof buf, "%d-%d-%02d", t.day, t.month, t.year % 100);
    else
        n = std::snprintf(buf, sizeof buf, "%d-%d-%02d %02d:%02d:%02d", t.day, t.month, t.year % 100, t.hour,
                          t.minute, t.second);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

double to_date_time(const LocalTime& t) {
    // Days from the civil date (proleptic Gregorian), counted from 1899-12-30.
    int y = t.year - (t.month <= 2 ? 1 : 0);
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    int mp = (t.month + 9) % 12;
    int doy = (153 * mp + 2) / 5 + t.day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days_since_1970 = static_cast<long>(era) * 146097 + doe - 719468;
    constexpr long k1899To1970 = 25569;
    long ms = ((t.hour * 60L + t.minute) * 60L + t.second) * 1000L + t.millisecond;
    return static_cast<double>(days_since_1970 + k1899To1970) + static_cast<double>(ms) / 86400000.0;
}

void ENVIALOG(std::string_view STRLOG) {
    try {
        std::string line = date_stamp(env().local_now());
        line.reserve(line.size() + 3 + STRLOG.size());
        line.append(": ").append(STRLOG).push_back('\n');
        env().append(KLOGFILE, line);
    } catch (...) {
        // A debug line that cannot be composed is dropped like one that
        // cannot be written.
    }
}

}  // namespace velmo
