/*
 * Tests self_update_plan, which reads a manifest's launcher_update block and returns an offer only
 * when the version differs from LAUNCHER_VERSION and the address and digest are usable. A table of
 * blocks built by block() covers the forms a version, address, digest and size can take. Further
 * tests check that the address is trimmed, that a block which is not an object is refused, and
 * that no offer is made when the running file's content already matches the offered digest and
 * size.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "selfupdate/self_update.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

// 64 lower-case hex characters. DIGEST_UPPER is the same in upper case, and the plan must return
// it in lower case.
const std::string DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string DIGEST_UPPER = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

struct PlanCase {
    const char* name;
    Json block;
    // Whether a plan is expected; version and size are checked only when one is.
    bool offered;
    std::string version = {};
    std::optional<std::int64_t> size = std::nullopt;
};

// Passing ABSENT for any argument leaves that key out, because discarded values are skipped. The
// default address and digest make a valid block.
Json block(Json version, Json url = "https://cdn.example/launcher.exe", Json sha = DIGEST) {
    Json b = Json::object();
    if (!version.is_discarded()) b["version"] = std::move(version);
    if (!url.is_discarded()) b["url"] = std::move(url);
    if (!sha.is_discarded()) b["sha256"] = std::move(sha);
    return b;
}

const Json ABSENT = Json(Json::value_t::discarded);

TEST(SelfUpdatePlan, Table) {
    // The cases for the same version and an older version assume that the running version is
    // 1.0.0.
    ASSERT_EQ(LAUNCHER_VERSION, "1.0.0");
    Json sized = block("2.0.0");
    // Only a whole-number size reaches plan->size. The text "1234" and 12.0 still give an offer,
    // but with no size.
    sized["size"] = 1234;
    Json size_text = block("2.0.0");
    size_text["size"] = "1234";
    Json size_float = block("2.0.0");
    size_float["size"] = 12.0;

    // Versions are trimmed and then compared as text: " \t1.0.0\n" becomes 1.0.0, which equals the
    // running version, so there is no offer, while "1.0" differs from "1.0.0" and is offered.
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

    // null, a string and an array holding a valid block all give no plan; so do a manifest without
    // launcher_update and a manifest that is an array.
    for (const Json& value : {Json(nullptr), Json("2.0.0"), Json::array({block("2.0.0")})})
        EXPECT_FALSE(self_update_plan(Json{{"launcher_update", value}}).has_value()) << value;
    EXPECT_FALSE(self_update_plan(Json{{"files", Json::array()}}).has_value());
    EXPECT_FALSE(self_update_plan(Json::array()).has_value());
}

// A build whose own version differs from the one the manifest announces sees the same offer
// after its restart: its content, not its version, tells that it already is the offered build.
TEST(SelfUpdatePlan, TheOfferedBuildItselfIsNoOffer) {
    test::TempDir dir("vel-offer-self");
    const std::string build = "the offered build";
    test::write_file(dir / "running", build);
    Json offer = block("9.9.9", "https://cdn.example/l", sha256_hex(build));
    struct Case {
        const char* name;
        Json size;  // discarded: none
        std::string running;
        bool offered;
    };
    const std::vector<Case> cases = {
        {"same content", ABSENT, build, false},
        {"same content and size", static_cast<std::int64_t>(build.size()), build, false},
        {"another build", ABSENT, "the build before", true},
        {"same digest claimed, other size", 4, build, true},
        {"no such file", ABSENT, "", true},
    };
    for (const auto& c : cases) {
        Json block_now = offer;
        if (!c.size.is_discarded()) block_now["size"] = c.size;
        // An empty running text points the path at "missing", which is never written.
        const std::filesystem::path running = c.running.empty() ? dir / "missing" : dir / "running";
        if (!c.running.empty()) test::write_file(running, c.running);
        const Json manifest{{"launcher_update", block_now}};
        // Matching content, and a matching size when one is given, cancels the offer. Size 4
        // against the 17-byte build keeps it.
        EXPECT_EQ(self_update_plan(manifest, running).has_value(), c.offered) << c.name;
        // Without the running file the version alone decides, as before.
        EXPECT_TRUE(self_update_plan(manifest).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace vel
