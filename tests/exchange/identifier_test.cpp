// The pure pieces of the request exchange: identifier, number forms, busy
// reply, the integer text of a reply's identifier.
#include <gtest/gtest.h>

#include <climits>

#include "exchange/identifier.h"
#include "exchange/number_text.h"
#include "exchange/uintegrador.h"

using namespace velmo;

// Each time of day gives a seed and the first identifier drawn from it. Midnight gives seed 0 and
// "54881350", the identifier the document tests use. 12:34:56.789 gives 792519221 and "38186920",
// the first value FurtherDrawsFollowTheGenerator expects.
TEST(Identifier, FromTheTimeOfDay) {
    struct {
        int h, m, s, ms;
        uint32_t seed;
        const char* id;
    } cases[] = {
        {0, 0, 0, 0, 0u, "54881350"},
        {12, 34, 56, 789, 792519221u, "38186920"},
        {23, 59, 59, 999, 1005128978u, "93771580"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(identifier_seed(c.h, c.m, c.s, c.ms), c.seed) << c.h << ":" << c.m;
        EXPECT_EQ(identifier_at(c.h, c.m, c.s, c.ms), c.id) << c.h << ":" << c.m;
    }
}

// Steps of 7 give 143 times spread over hours, minutes and seconds. Each identifier is exactly
// eight characters, so leading zeros are kept, and it reads back as a value from 1 to 99999998.
TEST(Identifier, IsAlwaysEightDigitsWithinRange) {
    for (int ms = 0; ms < 1000; ms += 7) {
        std::string id = identifier_at(ms % 24, ms % 60, ms % 60, ms);
        ASSERT_EQ(id.size(), 8u);
        int32_t v = 0;
        ASSERT_TRUE(integer_text(id, v));
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 99999998);
    }
}

// six_digits pads with zeros to six characters, with the sign counting as one of them: -5 gives
// "-00005". Values that need more than six characters, such as 1234567 or INT_MIN, are written
// whole.
TEST(NumberForms, SixDigitsAndDecimal) {
    struct {
        int32_t n;
        const char* six;
        const char* dec;
    } cases[] = {
        {123, "000123", "123"},        {5, "000005", "5"},          {-5, "-00005", "-5"},
        {0, "000000", "0"},            {1234567, "1234567", "1234567"}, {-1, "-00001", "-1"},
        {INT_MIN, "-2147483648", "-2147483648"}, {INT_MAX, "2147483647", "2147483647"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(six_digits(c.n), c.six);
        EXPECT_EQ(decimal(c.n), c.dec);
    }
}

// The busy reply is the six-digit session, the operation's code and the message, closed by "||".
// The sale operation adds a "0000" field and uses code 06098 instead of 08098.
TEST(BusyReply, CarriesSessionCodeAndMessage) {
    EXPECT_EQ(busy_reply(OPERATIONS[OP_CONSULTARSAT], 123), "000123|08098|SAT em processamento. Tente novamente.||");
    EXPECT_EQ(busy_reply(OPERATIONS[OP_ENVIARDADOSVENDA], 123),
              "000123|06098|0000|SAT em processamento. Tente novamente.||");
    EXPECT_EQ(busy_reply(OPERATIONS[OP_CONSULTARSAT], -5), "-00005|08098|SAT em processamento. Tente novamente.||");
}

// Leading spaces and tabs are skipped, but trailing blanks and newlines are refused. An optional
// sign may be followed by a hex prefix ($, x, X, 0x, 0X), '%' for binary or '&' for octal, then
// any zeros. A digit outside the base ("%102", "&8") refuses the text, and so does a value outside
// int32 in either direction.
TEST(IntegerText, ReadsWhatAnIdentifierMayHold) {
    struct {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"54881350", true, 54881350},
        {"0054881350", true, 54881350},
        {"00054881350", true, 54881350},
        {" 54881350", true, 54881350},
        {"\t 54881350", true, 54881350},
        {"+12", true, 12},
        {"-12", true, -12},
        {"$1F", true, 31},
        {"x1f", true, 31},
        {"X10", true, 16},
        {"0x10", true, 16},
        {"0X10", true, 16},
        {"%101", true, 5},
        {"&17", true, 15},
        {"-$10", true, -16},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"54881350 ", false, 0},
        {"\n54881350\n", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"12a", false, 0},
        {"%102", false, 0},
        {"&8", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(integer_text(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
    // The limit is on length, not on value: 255 characters are read, while 256 zeros are refused
    // although they mean 0.
    int32_t v = 0;
    EXPECT_FALSE(integer_text(std::string(256, '0'), v));
    EXPECT_TRUE(integer_text(std::string(254, '0') + "7", v));
    EXPECT_EQ(v, 7);
}

// An identifier already taken draws the generator's next output: the same
// sequence for the same time of day, the first draw as before. The values
// are those of the reference MT19937 seeded with 792519221 (12:34:56.789).
TEST(Identifier, FurtherDrawsFollowTheGenerator) {
    // Seeded with the seed directly, the first draw equals identifier_at at that time, and later
    // draws continue the same sequence, each as eight digits.
    IdentifierDraw draw(identifier_seed(12, 34, 56, 789));
    for (const char* expected : {"38186920", "70759742", "03098954", "81872530", "69451769", "89756684"})
        EXPECT_EQ(draw.next(), expected);
}
