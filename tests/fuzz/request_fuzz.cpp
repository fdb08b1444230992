// The request document of an operation built from host texts that are the
// input: byte 0 picks the operation, bytes 1 to 8 give the integers, the
// rest are the texts, separated by NUL bytes (a host text ends at its NUL; a
// missing one is a null pointer). Whenever every text is XML character data,
// the document (and its debug copy) must be well-formed with the frame's
// parameters only, and an XML reader must give back each text as the host
// passed it: a reference that the host wrote itself reads as its character,
// and line ends read as XML reads them.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "exchange/request_document.h"
#include "exchange/uintegrador.h"
#include "fuzz_input.h"
#include "request_xml.h"

using namespace velmo;

namespace {

bool is_xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether the bytes are UTF-8 of characters that XML allows.
bool xml_char_data(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t c = n == 1 ? b : b & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            unsigned char cont = static_cast<unsigned char>(s[i + k]);
            if ((cont >> 6) != 2) return false;
            c = (c << 6) | (cont & 0x3F);
        }
        static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[n] || !is_xml_char(c)) return false;
        i += n;
    }
    return true;
}

void put_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// XML's line ends: CR LF and a lone CR read as LF.
std::string line_ends(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            out += s[i];
            continue;
        }
        out += '\n';
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return out;
}

// What a reader gives for a text that the host escaped itself where it
// wrote a well-formed reference: the five named ones and character
// references to characters that XML allows.
std::string references_read(std::string_view s) {
    static const std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool done = false;
        for (const auto& [name, c] : kNamed)
            if (s.substr(i, name.size()) == name) {
                out += c;
                i += name.size() - 1;
                done = true;
                break;
            }
        if (done) continue;
        if (s.substr(i, 2) == "&#") {
            bool hex = i + 2 < s.size() && s[i + 2] == 'x';
            std::size_t j = i + (hex ? 3 : 2);
            uint64_t c = 0;
            std::size_t digits = 0;
            for (; j < s.size(); ++j, ++digits) {
                unsigned char d = static_cast<unsigned char>(s[j]);
                if (!(hex ? std::isxdigit(d) : std::isdigit(d))) break;
                unsigned v = std::isdigit(d) ? d - '0' : (std::tolower(d) - 'a' + 10);
                c = std::min<uint64_t>(c * (hex ? 16 : 10) + v, 0x110000);
            }
            if (digits > 0 && j < s.size() && s[j] == ';' && is_xml_char(static_cast<uint32_t>(c))) {
                put_utf8(out, static_cast<uint32_t>(c));
                i = j;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

void check(const Operation& op, const std::string& doc, const std::vector<std::string>& want, bool masked) {
    const test::RequestRead read = test::read_request_document(doc);
    if (!read.well_formed) std::abort();
    if (read.identifier != "54881350") std::abort();
    if (read.method != op.method) std::abort();
    if (read.params.size() != want.size()) std::abort();  // a parameter the frame has not, or one missing
    for (std::size_t k = 0; k < want.size(); ++k) {
        const std::string& value = read.params[k].value;
        if (op.params[k].form == Form::Code && masked ? value != CODE_MASK : value != want[k]) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<Op> writing = [] {
        std::vector<Op> ops;
        for (int k = 0; k < OP_COUNT; ++k)
            if (OPERATIONS[k].method != nullptr) ops.push_back(static_cast<Op>(k));
        return ops;
    }();
    fuzz::Input in(data, size);
    if (in.size() < 9) return 0;
    const Operation& op = OPERATIONS[writing[in.byte() % writing.size()]];
    const int32_t numbers[2] = {static_cast<int32_t>(in.word()), static_cast<int32_t>(in.word())};
    const std::string rest(in.rest());

    // The texts in their NUL-terminated storage; missing ones are null.
    std::vector<std::string> texts;
    for (std::size_t at = 0; at <= rest.size() && texts.size() < kMaxParams;) {
        std::size_t nul = rest.find('\0', at);
        if (nul == std::string::npos) nul = rest.size();
        texts.push_back(rest.substr(at, nul - at));
        at = nul + 1;
    }
    std::vector<Arg> args;
    std::vector<std::string> want;
    bool char_data = true;
    std::size_t text = 0, integer = 0;
    for (int k = 0; k < op.params.count; ++k) {
        const Param& p = op.params[k];
        if (p.form == Form::Const) {
            want.push_back(p.constant);
        } else if (p.form == Form::Int || p.form == Form::Six) {
            int32_t v = numbers[integer++ % 2];
            args.emplace_back(v);
            want.push_back(std::to_string(v));
        } else {
            const char* s = text < texts.size() ? texts[text].c_str() : nullptr;
            ++text;
            args.emplace_back(s);
            std::string_view given = s ? std::string_view(s) : std::string_view();
            char_data = char_data && xml_char_data(given);
            want.push_back(p.form == Form::Cdata ? line_ends(given) : references_read(line_ends(given)));
        }
    }
    std::string doc = build_document(op, "54881350", args, false);
    std::string copy = build_document(op, "54881350", args, true);
    if (char_data) {
        check(op, doc, want, false);
        check(op, copy, want, true);
    }
    return 0;
}
