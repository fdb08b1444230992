// The library start-up over a settings file whose bytes are the input: the
// reader parses them and the settings take what the file validly sets.
// Whatever the bytes, the limits stay minutes and seconds of 0 to 59 and the
// two switches follow their texts exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exchange/udmx.h"
#include "fuzz_input.h"
#include "library/startup.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        env().executable_path = [] { return std::string("/caixa/host"); };
        env().exists = [](const std::string&) { return true; };
        env().read_file_locked = fuzz::read_input_file;
        env().append = [](const std::string&, std::string_view) { return true; };  // no debug log
        return true;
    }();
    (void)ready;
    fuzz::input_file = fuzz::Input(data, size).rest();
    reset_shared_state();
    LIBRARY_STARTUP();
    for (const TimeLimitRow& row : TIME_LIMITS)
        if (row.limit->MM > 59 || row.limit->SS > 59) std::abort();
    if (MODODEBUG != (SAT_DEBUG == "true") || MODOLOCK != (SAT_LOCK == "true")) std::abort();
    if (SAT_LOCK.empty() || SAT_NOPOPUP.empty()) std::abort();

    // The parsed file answers the same as it did to the start-up.
    IniFile ini = IniFile::parse(fuzz::input_file);
    if (ini.read("DEFAULT", "INPUT_DIR", INPUTDIR) != INPUTMFESAT) std::abort();
    (void)ini.section_exists("TIMEOUT");
    return 0;
}
