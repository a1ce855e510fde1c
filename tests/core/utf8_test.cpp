#include "core/text/utf8.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace vel {
namespace {

using std::string_literals::operator""s;

TEST(Utf8, StrictValidation) {
    for (const std::string& ok :
         {""s, "plain"s, "caf\xC3\xA9"s, "\xE2\x82\xAC"s, "\xF0\x9F\x98\x80"s, "\xF4\x8F\xBF\xBF"s,
          "a\0b"s, "\xEF\xBB\xBF{}"s})
        EXPECT_TRUE(is_valid_utf8(ok)) << ok;
    for (const std::string& bad : {
             "\xC0\xAF"s,          // overlong "/"
             "\xE0\x80\xAF"s,      // overlong, three bytes
             "\xF0\x80\x80\xAF"s,  // overlong, four bytes
             "\xED\xA0\x80"s,      // surrogate U+D800
             "\xF4\x90\x80\x80"s,  // above U+10FFFF
             "\xF8\x88\x80\x80\x80"s,
             "\x80"s,
             "\xC3"s,  // cut short
             "\xE2\x82"s,
             "\xC3\x28"s,
             "\xFF"s,
         })
        EXPECT_FALSE(is_valid_utf8(bad));
}

// ASCII is passed over eight bytes at a time: a sequence must be judged the same wherever it
// falls against those eight-byte steps.
TEST(Utf8, ValidationDoesNotDependOnWhereASequenceFalls) {
    for (std::size_t n = 0; n <= 17; ++n) {
        const std::string run(n, 'a');
        EXPECT_TRUE(is_valid_utf8(run + "\xE2\x82\xAC" + run)) << n;
        EXPECT_TRUE(is_valid_utf8(run + "\xF0\x9F\x98\x80")) << n;
        EXPECT_FALSE(is_valid_utf8(run + "\xC3\x28" + run)) << n;
        EXPECT_FALSE(is_valid_utf8(run + "\xED\xA0\x80" + run)) << n;
        EXPECT_FALSE(is_valid_utf8(run + "\xE2\x82")) << n;
        EXPECT_FALSE(is_valid_utf8(run + "\x80" + run)) << n;
    }
}

TEST(Utf8, DecodeOneSequence) {
    struct Case {
        std::string bytes;
        std::size_t pos, length;
        char32_t cp;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"a"s, 0, 1, U'a'},
             {"xcaf\xC3\xA9"s, 4, 2, U'\u00E9'},
             {"\xE2\x82\xAC"s, 0, 3, U'\u20AC'},
             {"\xF0\x9F\x98\x80"s, 0, 4, U'\U0001F600'},
             {"\xC0\xAF"s, 0, 0, 0},      // overlong
             {"\xED\xA0\x80"s, 0, 0, 0},  // surrogate
             {"\xE2\x82"s, 0, 0, 0},      // cut short
             {"\x80"s, 0, 0, 0},
         }) {
        char32_t cp = 0;
        const std::size_t length = decode_utf8(c.bytes, c.pos, cp);
        EXPECT_EQ(length, c.length) << c.bytes;
        if (c.length != 0) {
            EXPECT_EQ(cp, c.cp) << c.bytes;
        }
    }
}

TEST(Utf8, Bom) {
    EXPECT_TRUE(has_utf8_bom("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(has_utf8_bom("{}\xEF\xBB\xBF"));
    EXPECT_FALSE(has_utf8_bom("\xEF\xBB"));
    EXPECT_FALSE(has_utf8_bom(""));
}

TEST(Utf8, TrimUnicodeWhiteSpace) {
    EXPECT_EQ(trim_unicode_ws(" \t\n\v\f\r\x1c\x1d\x1e\x1f"
                              "a b \t"),
              "a b");
    // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
    const std::string all =
        "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
        "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
    EXPECT_EQ(trim_unicode_ws(all + "x" + all), "x");
    EXPECT_EQ(trim_unicode_ws(all), "");
    EXPECT_EQ(trim_unicode_ws(""), "");
    // Not white space: zero-width space U+200B, BOM U+FEFF, NUL.
    EXPECT_EQ(trim_unicode_ws("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    EXPECT_EQ(trim_unicode_ws("\xEF\xBB\xBFx "), "\xEF\xBB\xBFx");
    EXPECT_EQ(trim_unicode_ws(" \0x\0 "s), "\0x\0"s);
    // Invalid bytes stay where they are.
    EXPECT_EQ(trim_unicode_ws(" \xFF a \xC2 "), "\xFF a \xC2");
    EXPECT_EQ(trim_unicode_ws("\xA0x"), "\xA0x");  // a lone continuation byte is not U+00A0
}

}  // namespace
}  // namespace vel
