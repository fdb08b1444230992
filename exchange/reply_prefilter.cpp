#include "exchange/reply_prefilter.h"

#include <cstring>

#include "exchange/number_text.h"
#include "platform/ascii.h"

namespace velmo {
namespace {

// What a byte may begin, as marked in `starts_`: bit flags.
enum : uint8_t {
    kNothing = 0,
    kNul = 1,   // no XML text in an ASCII-compatible encoding holds one
    kLess = 2,  // "<"
    kAmp = 4,   // "&"
    kRendering = 8,  // kRendering << b: the first digit of rendering b
};

unsigned char ascii_lower(unsigned char c) { return static_cast<unsigned char>(velmo::ascii_lower(static_cast<char>(c))); }

// Whether the bytes from `p` begin with `word`; with `any_case`, ASCII
// letters of the bytes are compared in lower case (`word` is lower case).
bool begins_with(const unsigned char* p, const unsigned char* end, std::string_view word, bool any_case = false) {
    if (static_cast<std::size_t>(end - p) < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((any_case ? ascii_lower(p[i]) : p[i]) != static_cast<unsigned char>(word[i])) return false;
    return true;
}

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_hex_digit(uint32_t c) { return c < 0x80 && digit_value(static_cast<char>(c), 16) >= 0; }

}  // namespace

ReplyPrefilter::ReplyPrefilter(int32_t identificador) {
    const uint32_t magnitude =
        identificador < 0 ? 0u - static_cast<uint32_t>(identificador) : static_cast<uint32_t>(identificador);
    std::memset(starts_, kNothing, sizeof starts_);
    starts_[0] = kNul;
    starts_[static_cast<unsigned char>('<')] = kLess;
    starts_[static_cast<unsigned char>('&')] = kAmp;
    const unsigned bases[4] = {10, 16, 8, 2};
    for (int b = 0; b < 4; ++b) {
        char reversed[33];
        std::size_t n = 0;
        uint32_t v = magnitude;
        do {
            reversed[n++] = "0123456789abcdef"[v % bases[b]];
            v /= bases[b];
        } while (v != 0);
        Digits& d = renderings_[b];
        d.size = static_cast<uint8_t>(n);
        for (std::size_t i = 0; i < n; ++i) d.text[i] = reversed[n - 1 - i];
        const unsigned char first = static_cast<unsigned char>(d.text[0]);
        const uint8_t mark = static_cast<uint8_t>(kRendering << b);
        starts_[first] |= mark;
        if (first >= 'a' && first <= 'f') starts_[first - 32] |= mark;
    }
}

// "&" at `p`: whether the reference that begins there may stand for
// something that the bytes do not show.
bool ReplyPrefilter::reference_may_answer(const unsigned char* p, const unsigned char* end) {
    // A character reference may stand for a digit; the five predefined
    // references stand for "&", "<", ">", quotes and apostrophes only; any
    // other is a reference to an entity.
    if (p + 1 < end && p[1] == '#') {
        uint32_t code;
        return character_reference(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)),
                                   code) == 0 ||
               is_hex_digit(code);
    }
    static constexpr std::string_view kPredefined[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (std::string_view ref : kPredefined)
        if (begins_with(p, end, ref)) return false;
    return true;
}

// "<" at `p`: whether an ERRO element, an entity declaration or a CDATA
// section joined to the one before begins there.
bool ReplyPrefilter::tag_may_answer(const unsigned char* p, const unsigned char* begin, const unsigned char* end) {
    if (end - p < 2) return false;
    if (ascii_lower(p[1]) == 'e') return begins_with(p + 1, end, "erro", true);  // also "<ERROR" and such
    if (p[1] != '!') return false;
    if (begins_with(p + 1, end, "!ENTITY")) return true;
    if (!begins_with(p + 1, end, "![CDATA[")) return false;
    const unsigned char* q = p;  // blanks between the two sections or not
    while (q > begin && is_blank(q[-1])) --q;
    return q - begin >= 3 && std::memcmp(q - 3, "]]>", 3) == 0;
}

bool ReplyPrefilter::may_answer(const std::string& bytes) const {
    const unsigned char* begin = reinterpret_cast<const unsigned char*>(bytes.c_str());
    const unsigned char* end = begin + bytes.size();
    // "<?xm" in EBCDIC: the reader decodes the rest in an EBCDIC code page.
    if (begins_with(begin, end, "\x4C\x6F\xA7\x94")) return true;
    // The string's terminating NUL ends the loop, so that the bytes that
    // begin nothing cost one look each.
    for (const unsigned char* p = begin;; ++p) {
        const uint8_t starts = starts_[*p];
        if (starts == kNothing) continue;
        if (starts & kLess) {
            if ((p[1] == '!' || ascii_lower(p[1]) == 'e') && tag_may_answer(p, begin, end)) return true;
        } else if (starts & kAmp) {
            if (reference_may_answer(p, end)) return true;
        } else if (starts & kNul) {
            if (p == end) return false;
            return true;  // UTF-16 and UCS-4 texts are full of them
        } else {
            for (int b = 0; b < 4; ++b) {
                const Digits& d = renderings_[b];
                if ((starts & (kRendering << b)) && (d.size == 1 || ascii_lower(p[1]) == d.text[1]) &&
                    begins_with(p, end, std::string_view(d.text, d.size), true))
                    return true;
            }
        }
    }
}

}  // namespace velmo
