/*
 * Parses a whole settings file into sections of key/value entries and answers lookups on them.
 * parse walks the bytes line by line, opening a section at each new header name and appending
 * entries to it. find gives the first section whose name matches without regard to letter case,
 * and read and section_exists both go through it.
 */
#include "platform/ini_file.h"

namespace velmo {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
    return s;
}

}  // namespace

IniFile IniFile::parse(std::string_view bytes) {
    IniFile ini;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    Section* current = nullptr;  // null before the first header and in a repeated section
    while (!bytes.empty()) {
        std::size_t nl = bytes.find('\n');
        std::string_view line = trim(bytes.substr(0, nl));
        // With no line feed left, nl is npos: the last line is taken whole and all remaining bytes
        // are removed, which ends the loop.
        bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
        if (line.empty() || line.front() == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string_view name = line.substr(1, line.size() - 2);
            // A repeated name, such as "[A]" then "[a]", sets current to null, so the repeat's
            // lines are dropped until the next new header.
            current = ini.find(name) ? nullptr : &ini.sections_.emplace_back(Section{std::string(name), {}});
            continue;
        }
        if (current == nullptr) continue;
        Entry e;
        std::size_t eq = line.find('=');
        if (eq != std::string_view::npos) {
            e.key = std::string(trim(line.substr(0, eq)));
            e.value = std::string(trim(line.substr(eq + 1)));
            e.has_key = true;
        }
        current->entries.push_back(std::move(e));
    }
    return ini;
}

const IniFile::Section* IniFile::find(std::string_view name) const {
    for (const Section& s : sections_)
        if (equals_ascii_nocase(s.name, name)) return &s;
    return nullptr;
}

std::string IniFile::read(std::string_view section, std::string_view key, std::string_view def) const {
    if (const Section* s = find(section))
        for (const Entry& e : s->entries)
            if (e.has_key && equals_ascii_nocase(e.key, key)) return e.value;
    return std::string(def);
}

bool IniFile::section_exists(std::string_view section) const {
    const Section* s = find(section);
    // A section with only lines lacking '=' still counts, because those lines are stored as
    // entries.
    return s != nullptr && !s->entries.empty();
}

}  // namespace velmo
