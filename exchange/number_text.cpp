/*
 * Formats 32-bit numbers into small fixed buffers and parses number texts digit by digit through
 * digit_value. integer_text accepts blanks, a sign and a base prefix, and rejects any value beyond
 * 32 signed bits. character_reference reads a numeric reference up to its semicolon.
 */
#include "exchange/number_text.h"

#include <cstdio>

#include "platform/ascii.h"

namespace velmo {

std::string six_digits(int32_t n) {
    char buf[16];
    // The padding counts the sign, so -5 becomes "-00005"; 16 bytes hold any int32.
    std::snprintf(buf, sizeof buf, "%06d", static_cast<int>(n));
    return buf;
}

std::string decimal(int32_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", static_cast<int>(n));
    return buf;
}

bool integer_text(std::string_view text, int32_t& value) {
    if (text.empty() || text.size() > 255) return false;
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i < text.size()) {
        char c = text[i];
        if (c == '$' || c == 'x' || c == 'X') {
            base = 16;
            ++i;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            base = 16;
            i += 2;
        } else if (c == '%') {
            base = 2;
            ++i;
        } else if (c == '&') {
            base = 8;
            ++i;
        }
    }
    if (i == text.size()) return false;  // no digit at all
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        int d = digit_value(text[i], base);
        if (d < 0) return false;
        magnitude = magnitude * base + static_cast<unsigned>(d);
        // The bound 2^31 lets -2147483648 through, and checking after each digit keeps the 64-bit
        // magnitude from overflowing.
        if (magnitude > 2147483648ull) return false;
    }
    if (!negative && magnitude > 2147483647ull) return false;
    // Negating in 64 bits avoids overflow for -2147483648.
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

std::size_t character_reference(std::string_view text, uint32_t& code) {
    if (text.size() < 4 || text[0] != '&' || text[1] != '#') return 0;
    const bool hex = text[2] == 'x';
    const unsigned base = hex ? 16 : 10;
    std::size_t i = hex ? 3 : 2;
    uint32_t value = 0;
    const std::size_t first = i;
    for (; i < text.size() && text[i] != ';'; ++i) {
        int d = digit_value(text[i], base);
        if (d < 0) return 0;
        value = value * base + static_cast<unsigned>(d);
        // Saturating keeps value*base within 32 bits; "&#99999999;" gives 0x110000.
        if (value > 0x10FFFF) value = 0x110000;  // saturates out of the range of characters
    }
    if (i == text.size() || i == first) return 0;
    code = value;
    // The length counts the semicolon: "&#65;" gives code 65 and returns 5.
    return i + 1;
}

}  // namespace velmo
