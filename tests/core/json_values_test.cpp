/*
 * Tests for the JSON helpers. is_set separates empty values from set ones, and whole_number
 * accepts only integer tokens that fit in std::int64_t. text_form renders strings as they are and
 * other values compactly, is_hex_digest accepts exactly 64 lowercase hex characters, and member
 * looks up an object key and returns nullptr when it is absent.
 */
#include "core/json/json_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vel {
namespace {

TEST(JsonValues, IsSet) {
    // A null pointer counts as unset.
    EXPECT_FALSE(is_set(nullptr));
    for (const char* text : {"null", "false", "0", "0.0", "-0.0", "\"\"", "[]", "{}"})
        EXPECT_FALSE(is_set(Json::parse(text))) << text;
    // A non-empty string is set whatever it holds, even "0" or a single blank, and so is any
    // non-zero number.
    for (const char* text : {"true", "1", "-1", "0.5", "\"0\"", "\" \"", "[0]", "{\"a\":null}",
                             "18446744073709551615"})
        EXPECT_TRUE(is_set(Json::parse(text))) << text;
    const Json one = 1;
    EXPECT_TRUE(is_set(&one));
}

TEST(JsonValues, WholeNumber) {
    EXPECT_EQ(whole_number(Json::parse("12")), 12);
    EXPECT_EQ(whole_number(Json::parse("-3")), -3);
    EXPECT_EQ(whole_number(Json::parse("0")), 0);
    EXPECT_EQ(whole_number(Json::parse("9223372036854775807")),
              std::numeric_limits<std::int64_t>::max());
    // 12.0 and 1e3 are refused though their values are whole, as are quoted digits and a value
    // above the std::int64_t maximum checked just before.
    for (const char* text :
         {"12.0", "1e3", "true", "false", "\"12\"", "null", "[1]", "18446744073709551615"})
        EXPECT_EQ(whole_number(Json::parse(text)), std::nullopt) << text;
}

TEST(JsonValues, TextForm) {
    EXPECT_EQ(text_form(Json("1.0.0")), "1.0.0");
    // Strings come back without quotes and untrimmed.
    EXPECT_EQ(text_form(Json(" a ")), " a ");
    EXPECT_EQ(text_form(Json::parse("42")), "42");
    EXPECT_EQ(text_form(Json::parse("-7")), "-7");
    EXPECT_EQ(text_form(Json::parse("1.5")), "1.5");
    EXPECT_EQ(text_form(Json::parse("true")), "true");
    EXPECT_EQ(text_form(Json::parse("null")), "null");
    // Other values are dumped compactly, with no blank after ',' or ':'.
    EXPECT_EQ(text_form(Json::parse("[1, \"a\"]")), "[1,\"a\"]");
    EXPECT_EQ(text_form(Json::parse("{\"k\": 1}")), "{\"k\":1}");
}

TEST(JsonValues, IsHexDigest) {
    const std::string good(64, 'a');
    EXPECT_TRUE(is_hex_digest(good));
    EXPECT_TRUE(is_hex_digest("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(is_hex_digest(std::string(63, 'a')));
    EXPECT_FALSE(is_hex_digest(std::string(65, 'a')));
    // Uppercase hex digits are refused.
    EXPECT_FALSE(is_hex_digest(std::string(64, 'A')));
    EXPECT_FALSE(is_hex_digest(std::string(63, 'a') + "g"));
    EXPECT_FALSE(is_hex_digest(""));
}

TEST(JsonValues, Member) {
    const Json object = Json::parse(R"({"a": 1, "b": null})");
    ASSERT_NE(member(object, "a"), nullptr);
    EXPECT_EQ(*member(object, "a"), 1);
    ASSERT_NE(member(object, "b"), nullptr);
    // A member that holds null still gives a non-null pointer, so callers can tell an absent key
    // from a null value.
    EXPECT_TRUE(member(object, "b")->is_null());
    EXPECT_EQ(member(object, "c"), nullptr);
    // Arrays and strings give nullptr instead of throwing.
    EXPECT_EQ(member(Json::parse("[1]"), "a"), nullptr);
    EXPECT_EQ(member(Json("a"), "a"), nullptr);
}

}  // namespace
}  // namespace vel
