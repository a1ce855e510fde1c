/*
 * Checks worth_bundle and bundle_index. worth_bundle decides, from a BundleRecord and the list of
 * needed FileEntry items, whether fetching the whole zip pays off. bundle_index turns a manifest's
 * "bundles" and "files" arrays into records keyed by normalised path. The helper needed() builds
 * entry lists with an exact byte total. The table test pairs each record and list with the
 * expected choice and a message that is printed on failure. The index tests feed raw JSON with
 * valid, refused and malformed elements to show which bundles survive and how file elements are
 * counted into them.
 */
#include "update/bundles.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vel {
namespace {

// 2^20 bytes; the table's sizes are written as multiples of it.
constexpr std::int64_t MiB = 1048576;
// 64 hex characters, the length of a SHA-256 hex digest, so every entry and record carries a
// well-formed digest.
const std::string DIGEST_A(64, 'a');
const std::string DIGEST_B(64, 'b');

// `count` needed entries whose sizes add up to `bytes` (all without size when `sized` is false).
std::vector<FileEntry> needed(std::size_t count, std::int64_t bytes, bool sized = true) {
    // Entries are default-constructed, so when sized is false their size stays unset rather than
    // zero.
    std::vector<FileEntry> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i].path = "f" + std::to_string(i);
        out[i].sha256 = DIGEST_A;
        out[i].bundle = "b.zip";
        // The first entry takes the remainder so the sizes sum to bytes exactly: count 3 and 10
        // MiB (10485760) give 3495254, then 3495253 twice.
        if (sized)
            out[i].size = i == 0 ? bytes - (bytes / static_cast<std::int64_t>(count)) *
                                               static_cast<std::int64_t>(count - 1)
                                 : bytes / static_cast<std::int64_t>(count);
    }
    return out;
}

// One row of the worked table: the record's member_bytes and zip size, the arguments for needed(),
// the expected result, and the message shown when it differs.
struct Choice {
    double member_bytes;
    std::optional<std::int64_t> zip_size;
    std::size_t entries;
    std::int64_t needed_bytes;
    bool sized;
    bool pull;
    const char* why;
};

TEST(WorthBundle, WorkedChoices) {
    const Choice table[] = {
        {400000, 450000, 20, 400000, true, true, "small zip, half needed; zip larger than content"},
        {100.0 * MiB, 60 * MiB, 3, 10 * MiB, true, false, "under half needed, few files"},
        {100.0 * MiB, 60 * MiB, 10, 40 * MiB, true, true, "many files, 35 % needed"},
        {100.0 * MiB, 90 * MiB, 2, 60 * MiB, true, true, "zip within 3 x needed: 90 <= 180"},
        {100.0 * MiB, 200 * MiB, 2, 60 * MiB, true, false, "zip beyond 3 x needed: 200 > 180"},
        {800000, std::nullopt, 1, 500000, true, true, "small zip, size taken as content"},
        {100, 5000000, 8, 35, true, true, "many files at equality: 8 files, 35 %"},
        {100, 5000000, 7, 35, true, false, "35 % needed but only 7 files"},
        {2.0 * MiB, 1 * MiB, 1, 1 * MiB, true, true, "small zip at equality: 1 MiB, half needed"},
        {0, std::nullopt, 5, 0, false, false, "no sizes at all"},
        {0, 0, 5, 0, false, false, "zip size 0 counts as absent"},
    };
    for (const auto& c : table) {
        // The fields in order are path, digest, zip size, member count (0 here) and member byte
        // total; only size and member_bytes vary by row.
        BundleRecord info{"b.zip", DIGEST_A, c.zip_size, 0, c.member_bytes};
        EXPECT_EQ(worth_bundle(info, needed(c.entries, c.needed_bytes, c.sized)), c.pull) << c.why;
    }
}

TEST(WorthBundle, EmptyNeedIsNeverPulled) {
    // A ten-byte zip with three members still loses when the needed list is empty.
    BundleRecord info{"b.zip", DIGEST_A, 10, 3, 10};
    EXPECT_FALSE(worth_bundle(info, {}));
}

TEST(WorthBundle, NoMemberBytesFallsBackToNeededBytes) {
    // Content unknown: the needed bytes stand in, so the fraction is 1 and a small zip is pulled.
    BundleRecord info{"b.zip", DIGEST_A, std::nullopt, 0, 0};
    EXPECT_TRUE(worth_bundle(info, needed(2, 1000)));
}

TEST(BundleIndex, AcceptsAndCountsRawMembers) {
    // Backslashes, "./" and doubled slashes normalise to the same bundle path. A parent-directory
    // path, a non-hex digest and non-object elements are refused.
    const Json manifest = Json::parse(R"({
        "bundles": [
            {"path": "packs\\a.zip", "sha256": ")" +
                                      DIGEST_A + R"(", "size": 500},
            {"path": "b.zip", "sha256": " )" +
                                      std::string(64, 'B') + R"( ", "size": 1.5},
            {"path": "../evil.zip", "sha256": ")" +
                                      DIGEST_A + R"("},
            {"path": "c.zip", "sha256": "nothex"},
            "not an object",
            {"path": "packs/a.zip", "sha256": ")" +
                                      DIGEST_B + R"(", "size": 700}
        ],
        "files": [
            {"path": "x", "sha256": ")" +
                                      DIGEST_A + R"(", "size": 10, "bundle": "packs/a.zip"},
            {"path": "y", "sha256": "REFUSED", "size": 2.5, "bundle": "./packs//a.zip"},
            {"path": "../z", "sha256": ")" +
                                      DIGEST_A + R"(", "size": "7", "bundle": "packs/a.zip"},
            {"path": "w", "sha256": ")" +
                                      DIGEST_A + R"(", "bundle": "unknown.zip", "size": 99},
            {"path": "v", "sha256": ")" +
                                      DIGEST_A + R"(", "bundle": "c.zip", "size": 99},
            {"path": "u", "sha256": ")" +
                                      DIGEST_A + R"(", "size": 4, "bundle": "b.zip"},
            "not an object"
        ]
    })");
    const BundleIndex index = bundle_index(manifest);
    // Only packs/a.zip and b.zip survive; ../evil.zip and c.zip are refused, so files w and v
    // attach to no record.
    ASSERT_EQ(index.size(), 2u);

    // The later element with the same normalised path wins.
    const BundleRecord& a = index.at("packs/a.zip");
    EXPECT_EQ(a.sha256, DIGEST_B);
    EXPECT_EQ(a.size, 700);
    // Refused file elements still count; a size that is not a number adds 0, fractions count.
    EXPECT_EQ(a.members, 3);
    // x gives 10, y gives 2.5 and ../z gives 0 because its size is the string "7", for a total of
    // 12.5.
    EXPECT_DOUBLE_EQ(a.member_bytes, 12.5);

    const BundleRecord& b = index.at("b.zip");
    EXPECT_EQ(b.sha256, DIGEST_B);  // trimmed and lower-cased
    // The listed size 1.5 leaves this record with no size at all.
    EXPECT_FALSE(b.size.has_value());
    EXPECT_EQ(b.members, 1);
    EXPECT_DOUBLE_EQ(b.member_bytes, 4);
}

// The cases are a missing key, null, an object instead of an array, an empty array, and a
// top-level array with no keys; each must yield an empty index.
TEST(BundleIndex, MissingOrMalformedBundlesGiveNone) {
    for (const char* text : {R"({"files": []})", R"({"bundles": null, "files": []})",
                             R"({"bundles": {"path": "a.zip"}, "files": []})",
                             R"({"bundles": [], "files": []})", R"([1, 2])"}) {
        EXPECT_TRUE(bundle_index(Json::parse(text)).empty()) << text;
    }
}

}  // namespace
}  // namespace vel
