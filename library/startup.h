// The library start-up: reads mfe.ini beside the host's executable into the
// shared settings, once, when the library is loaded.
#pragma once

#include <string>
#include <string_view>

#include "exchange/udmx.h"
#include "platform/ini_file.h"

namespace velmo {

// The most that is read of a settings file; a larger one counts as unreadable.
inline constexpr std::size_t kSettingsReadLimit = 4u << 20;

// The settings file's path for an executable's path: its folder ("/" and "\"
// both separate) and "mfe.ini"; "mfe.ini" alone when the path is not absolute.
std::string settings_path(std::string_view executable);

// A TIMEOUT value: "MM?SS", two digits, any separator, two digits, each 59 or
// less. False (and `limit` unchanged) for anything else.
bool timeout_value(std::string_view text, TMOUT& limit);

// Sections DEFAULT and TIMEOUT of a parsed settings file into the settings,
// with the start-up lines when debug comes on.
void apply_settings(const IniFile& EZINI);

// The whole start-up.
void LIBRARY_STARTUP();

}  // namespace velmo
