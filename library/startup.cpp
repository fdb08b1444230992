/*
 * Works out where the settings file sits, reads it whole and copies its DEFAULT and TIMEOUT
 * entries into the shared settings. LIBRARY_STARTUP sets the order: path, existence check, locked
 * read, parse, apply. apply_settings stores the text settings first and derives MODOLOCK and
 * MODODEBUG from them after defaults are filled in, so the debug lines show the values that will
 * be used.
 */
#include "library/startup.h"

namespace velmo {

std::string settings_path(std::string_view executable) {
    std::string path;
    if (!executable.empty() && executable.front() == '/')
        path.assign(executable.substr(0, executable.find_last_of("/\\") + 1));
    path.append(LIB_INI);
    return path;
}

bool timeout_value(std::string_view text, TMOUT& limit) {
    if (text.size() != 5) return false;
    for (std::size_t i : {0u, 1u, 3u, 4u})
        if (text[i] < '0' || text[i] > '9') return false;
    // Index 2 is never checked, so any separator passes: "02:30" gives 2 minutes 30 seconds, while
    // "02:60" fails the range check below before `limit` is touched.
    int mm = (text[0] - '0') * 10 + (text[1] - '0');
    int ss = (text[3] - '0') * 10 + (text[4] - '0');
    if (mm > 59 || ss > 59) return false;
    limit.MM = static_cast<uint16_t>(mm);
    limit.SS = static_cast<uint16_t>(ss);
    return true;
}

void apply_settings(const IniFile& EZINI) {
    SAT_DEBUG = EZINI.read("DEFAULT", "DEBUG", "");
    SAT_NOPOPUP = EZINI.read("DEFAULT", "NO_POPUP", "");
    SAT_LOCK = EZINI.read("DEFAULT", "LIB_LOCK", "");
    INPUTMFESAT = EZINI.read("DEFAULT", "INPUT_DIR", INPUTDIR);
    OUTPUTMFESAT = EZINI.read("DEFAULT", "OUTPUT_DIR", OUTPUTDIR);
    // An absent or empty NO_POPUP or LIB_LOCK counts as "true", so the call lock stays on unless
    // the file sets another value; DEBUG comes on only for exactly "true", case included.
    if (SAT_NOPOPUP.empty()) SAT_NOPOPUP = "true";
    if (SAT_LOCK.empty()) SAT_LOCK = "true";
    MODOLOCK = SAT_LOCK == "true";
    MODODEBUG = SAT_DEBUG == "true";

    if (MODODEBUG) {
        ENVIALOG("Arquivo \"ini\" esta presente. Modo debug ativado");
        ENVIALOG(std::string("Versao da DLL: ").append(DLL_VERSAO));
        ENVIALOG(SAT_NOPOPUP == "true" ? "Mensagens Popup desativadas" : "Mensagens Popup ativadas");
        ENVIALOG(MODOLOCK ? "Lock das fun\xC3\xA7\xC3\xB5" "es ativado" : "Lock das fun\xC3\xA7\xC3\xB5" "es desativado");
        ENVIALOG("Diretorio Input: " + INPUTMFESAT);
        ENVIALOG("Diretorio Output: " + OUTPUTMFESAT);
    }

    // With no TIMEOUT section, or a key whose value fails timeout_value, that limit keeps its
    // compiled-in value.
    if (!EZINI.section_exists("TIMEOUT")) return;
    for (const TimeLimitRow& row : TIME_LIMITS) {
        std::string SINI = EZINI.read("TIMEOUT", row.key, "");
        if (timeout_value(SINI, *row.limit) && MODODEBUG) ENVIALOG(row.startup_line + SINI);
    }
}

void LIBRARY_STARTUP() {
    std::string path = settings_path(env().executable_path());
    if (!env().exists(path)) return;
    std::string bytes;
    // An unreadable settings file leaves the compiled-in settings standing.
    if (env().read_file_locked(path, bytes, kSettingsReadLimit) != Status::ok) return;
    apply_settings(IniFile::parse(bytes));
}

}  // namespace velmo
