#include "core/json/strict_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vel {
namespace {

using Json = nlohmann::json;

// Same value and the same number types all the way down (nlohmann's == calls 5 and 5.0 equal).
bool same_document(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
            if (it.key() != jt.key() || !same_document(it.value(), jt.value())) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_document(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    return a == b;
}

// Documents the manifest reader meets; each must come out exactly as nlohmann builds it.
TEST(StrictJson, BuildsTheDocumentNlohmannBuilds) {
    const char* docs[] = {
        R"({"files": [{"path": "a/b.txt", "sha256": "00", "size": 12, "bundle": "x.zip"}]})",
        R"( [1, -1, 0, -0, 1.5, -2.5e3, 1E2, 1e-400, 4e-320, 18446744073709551615] )",
        R"([18446744073709551616, -9223372036854775808, -9223372036854775809])",
        R"({"a": 1, "a": {"b": [true, false, null]}, "c": {}, "d": []})",
        R"(["\"\\\/\b\f\n\r\t", "\u00fc\u20ac\ud83d\ude00", "\u0000", "caf\u00e9 ü"])",
        "\t\r\n {\"k\" : \"v\" }\n",
        R"("just a text")",
        "12",
        "null",
    };
    for (const char* text : docs) {
        const std::optional<Json> ours = parse_strict_json<Json>(text);
        ASSERT_TRUE(ours.has_value()) << text;
        EXPECT_TRUE(same_document(*ours, Json::parse(text))) << text;
    }
}

TEST(StrictJson, RefusesWhatNlohmannRefuses) {
    const char* docs[] = {
        "",       " ",       "[1,]",       R"({"a":1,})", "01",        "1.",
        "-",      ".5",      "1e",         "tru",         "nul",       "[1 2]",
        "1 2",    "{\"a\"}", "{\"a\":}",   "{1: 2}",      "[\"\\x\"]", "[\"\\ud800\"]",
        "\"\t\"", "\"abc",   "\"\\u12\"",  "1e400",       "-1e400",    "[",
        "{",      "]",       "{\"a\":1}}", "\"\\udc00\"", "+1",        "NaN",
    };
    for (const char* text : docs) {
        EXPECT_FALSE(parse_strict_json<Json>(text).has_value()) << text;
        EXPECT_FALSE(Json::accept(text)) << text;
    }
}

TEST(StrictJson, NestingBeyondTheLimitIsRefused) {
    const std::string deep(STRICT_JSON_MAX_DEPTH, '[');
    const std::string close(STRICT_JSON_MAX_DEPTH, ']');
    EXPECT_TRUE(parse_strict_json<Json>(deep + close).has_value());
    EXPECT_FALSE(parse_strict_json<Json>("[" + deep + close + "]").has_value());
}

TEST(StrictJson, OrderedDocumentsKeepMemberOrder) {
    const auto doc = parse_strict_json<nlohmann::ordered_json>(R"({"z": 1, "a": 2, "z": 3})");
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->dump(), R"({"z":3,"a":2})");
}

}  // namespace
}  // namespace vel
