// Number texts of the exchange: the six-digit form of the session number,
// plain decimal, the integer text of a reply's identifier, and the digits of
// a character reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

// The session number in at least six characters, a minus sign counting as one.
std::string six_digits(int32_t n);

// Plain decimal, "-" before a negative.
std::string decimal(int32_t n);

// The integer text of an identifier (blanks and tabs before, a sign, a base
// prefix "$" "x" "X" "0x" "0X" "%" "&", digits up to the end). False when the
// text is none or its value does not fit 32 signed bits.
bool integer_text(std::string_view text, int32_t& value);

// The character reference "&#digits;" or "&#xhex;" at the start of `text`:
// its length, with the character's code in `code` (0x110000 for any value
// beyond the last character), or 0 when `text` begins with no such
// reference. The request writer and the quick look at reply bytes both read
// references with it.
std::size_t character_reference(std::string_view text, uint32_t& code);

}  // namespace velmo
