// ASCII byte helpers shared by the readers and writers of texts: names that
// compare without regard to ASCII letter case, and digits of the bases that
// integer texts and character references use. No locale takes part.
#pragma once

#include <string_view>

namespace velmo {

constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether two names are the same once ASCII letters are folded to one case.
constexpr bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The value of `c` as a digit of `base` (2, 8, 10 or 16; letters in either
// case), or -1 when it is none.
constexpr int digit_value(char c, unsigned base) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
}

}  // namespace velmo
