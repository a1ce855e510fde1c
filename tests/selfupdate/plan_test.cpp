#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "selfupdate/self_update.hpp"

namespace vel {
namespace {

const std::string DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string DIGEST_UPPER = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

struct PlanCase {
    const char* name;
    Json block;
    bool offered;
    std::string version = {};
    std::optional<std::int64_t> size = std::nullopt;
};

Json block(Json version, Json url = "https://cdn.example/launcher.exe", Json sha = DIGEST) {
    Json b = Json::object();
    if (!version.is_discarded()) b["version"] = std::move(version);
    if (!url.is_discarded()) b["url"] = std::move(url);
    if (!sha.is_discarded()) b["sha256"] = std::move(sha);
    return b;
}

const Json ABSENT = Json(Json::value_t::discarded);

TEST(SelfUpdatePlan, Table) {
    ASSERT_EQ(LAUNCHER_VERSION, "1.0.0");
    Json sized = block("2.0.0");
    sized["size"] = 1234;
    Json size_text = block("2.0.0");
    size_text["size"] = "1234";
    Json size_float = block("2.0.0");
    size_float["size"] = 12.0;

    const std::vector<PlanCase> cases = {
        {"same version", block("1.0.0"), false},
        {"same version with blanks", block(" \t1.0.0\n"), false},
        {"empty version", block(""), false},
        {"blank version", block("   "), false},
        {"no version", block(ABSENT), false},
        {"older version", block("0.9.0"), true, "0.9.0"},
        {"newer version, trimmed", block(" 2.0.0 "), true, "2.0.0"},
        {"1.0 differs from 1.0.0", block("1.0"), true, "1.0"},
        {"number as version", block(2), true, "2"},
        {"no address", block("2.0.0", ABSENT), false},
        {"ftp address", block("2.0.0", "ftp://cdn.example/launcher.exe"), false},
        {"address without host", block("2.0.0", "https:///launcher.exe"), false},
        {"63-character digest", block("2.0.0", "https://cdn.example/l", DIGEST.substr(1)), false},
        {"no digest", block("2.0.0", "https://cdn.example/l", ABSENT), false},
        {"upper-case digest", block("2.0.0", "https://cdn.example/l", " " + DIGEST_UPPER + " "),
         true, "2.0.0"},
        {"whole size", sized, true, "2.0.0", 1234},
        {"size as text", size_text, true, "2.0.0"},
        {"size as fraction", size_float, true, "2.0.0"},
    };
    for (const auto& c : cases) {
        const auto plan =
            self_update_plan(Json{{"files", Json::array()}, {"launcher_update", c.block}});
        ASSERT_EQ(plan.has_value(), c.offered) << c.name;
        if (!plan) continue;
        EXPECT_EQ(plan->version, c.version) << c.name;
        EXPECT_EQ(plan->sha256, DIGEST) << c.name;  // lower case
        EXPECT_EQ(plan->size, c.size) << c.name;
    }
}

TEST(SelfUpdatePlan, AddressIsTrimmedAndBlockMustBeAnObject) {
    const auto plan = self_update_plan(
        Json{{"launcher_update", block("2.0.0", "  https://cdn.example/launcher.exe \n")}});
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->url, "https://cdn.example/launcher.exe");

    for (const Json& value : {Json(nullptr), Json("2.0.0"), Json::array({block("2.0.0")})})
        EXPECT_FALSE(self_update_plan(Json{{"launcher_update", value}}).has_value()) << value;
    EXPECT_FALSE(self_update_plan(Json{{"files", Json::array()}}).has_value());
    EXPECT_FALSE(self_update_plan(Json::array()).has_value());
}

}  // namespace
}  // namespace vel
