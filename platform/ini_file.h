// The settings-file reader. Its rules are exact:
// - a UTF-8 byte-order mark at the very start is skipped;
// - lines end at a line feed and are trimmed of bytes 0x00..0x20 at both ends;
//   empty lines are skipped;
// - a line whose first character is ';' is a comment ('#' is ordinary);
// - "[name]" opens a section (the whole line, brackets at both ends);
// - inside a section, "key=value" is an entry (both trimmed, split at the
//   first '='); a line without '=' is an entry that matches no key; lines
//   before the first section are ignored;
// - names and keys compare without regard to ASCII letter case;
// - only the first section of a name and the first entry of a key count.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ascii.h"

namespace velmo {

class IniFile {
public:
    // Parses the bytes of a whole settings file.
    static IniFile parse(std::string_view bytes);

    // The value of `key` in `section`; `def` when either is absent. A key
    // present with an empty value reads as the empty text.
    std::string read(std::string_view section, std::string_view key, std::string_view def) const;

    // Whether the first section of that name holds an entry that is no comment.
    bool section_exists(std::string_view section) const;

private:
    struct Entry {
        std::string key;  // empty with has_key false: a line without '='
        std::string value;
        bool has_key = false;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* find(std::string_view name) const;
    std::vector<Section> sections_;
};

}  // namespace velmo
