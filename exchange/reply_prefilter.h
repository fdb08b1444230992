// A quick look at a reply file's bytes that spares the parse of files that
// cannot answer the call being waited for. Files that answer no call stay in
// the output folder and are read again by every pass, so most files a pass
// reads are of this kind, and the parse is most of what reading them costs.
//
// A file answers only through a first-level ERRO element with a non-empty
// Valor, or through an identifier equal to the call's. The reply reader puts
// every element name and every character of a node's text into the tree as
// the bytes write it, except where the bytes are decoded in an encoding that
// is not ASCII-compatible, where an entity is declared or referenced (other
// than the five predefined ones, which stand for markup characters), where a
// character reference stands for a hexadecimal digit, or where two CDATA
// sections meet (the reader joins them into one node).
// Without those, an ERRO element needs "<ERRO" in some ASCII case in the
// bytes, and an identifier equal to the call's needs the digits of the call's
// identifier in one of the bases that an integer text allows, written one
// after another. The look answers "cannot answer" only when all of that is
// absent, so it never passes over a file that the full read would take.
//
// It must agree with the reply walk (exchange/reply_document.h) and the
// reader (platform/xml_document.h): a change to what they read is a change
// to what this look may pass over. prefilter_test and the differential fuzz
// target check the look against the full read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo {

class ReplyPrefilter {
public:
    explicit ReplyPrefilter(int32_t identificador);

    // False only when `bytes`, read and walked as a reply document, can give
    // neither an error text nor the identifier `identificador`. True: parse.
    bool may_answer(const std::string& bytes) const;

private:
    // The digits of the identifier's magnitude without leading zeros, in
    // base 10, 16 (lower case), 8 and 2.
    struct Digits {
        char text[33];
        uint8_t size;
    };
    Digits renderings_[4];
    // Per byte value: what a byte of that value may begin (see the .cpp).
    uint8_t starts_[256];

    static bool reference_may_answer(const unsigned char* p, const unsigned char* end);
    static bool tag_may_answer(const unsigned char* p, const unsigned char* begin, const unsigned char* end);
};

}  // namespace velmo
