#include "core/hashing/sha256_many.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

// Hashes `messages` in one call and compares every digest with OpenSSL's of the same bytes.
void expect_standard_digests(const std::vector<std::string_view>& messages) {
    std::vector<std::array<char, 64>> out(messages.size());
    sha256_many(messages, out);
    for (std::size_t i = 0; i < messages.size(); ++i)
        ASSERT_EQ(std::string_view(out[i].data(), 64), sha256_hex(messages[i]))
            << "message " << i << " of " << messages.size() << ", " << messages[i].size()
            << " bytes";
}

// Every length up to four blocks, where the padding takes one block or two, in one call: each
// message meets others of every length beside it, and its place goes to the next when it ends.
TEST(Sha256Many, EveryLengthUpToFourBlocksGivesTheStandardDigest) {
    const std::string bytes = test::make_bytes(64 * 4 + 1, 3);
    std::vector<std::string_view> up, down;
    for (std::size_t n = 0; n <= 64 * 4; ++n) {
        up.push_back(std::string_view(bytes).substr(0, n));
        down.push_back(std::string_view(bytes).substr(64 * 4 - n + 1, n));  // unaligned ends
    }
    std::vector<std::string_view> down_reversed(down.rbegin(), down.rend());
    expect_standard_digests(up);
    expect_standard_digests(down_reversed);
    RecordProperty("side_by_side", sha256_side_by_side() ? "yes" : "no");
}

TEST(Sha256Many, BatchesOfEveryShape) {
    const std::string big = test::make_bytes(1 << 20, 5);
    const std::string_view b(big);
    const std::string million_a(1000000, 'a');
    struct Case {
        const char* what;
        std::vector<std::string_view> messages;
    };
    const Case cases[] = {
        {"none", {}},
        {"one alone", {b.substr(0, 1000)}},
        {"known vectors", {"abc", "", million_a}},
        {"two that end together", {b.substr(0, 4096), b.substr(4096, 4096)}},
        {"four that end together, then one alone",
         {b.substr(0, 4096), b.substr(1, 4096), b.substr(2, 4096), b.substr(3, 4096),
          b.substr(4, 4096)}},
        {"one long beside many short ones",
         {b.substr(0, 300000), b.substr(1, 10), b.substr(2, 64), b.substr(3, 0), b.substr(4, 56),
          b.substr(5, 200), b.substr(6, 119), b.substr(7, 120), b.substr(8, 55)}},
        {"short ones, then a long one alone", {b.substr(0, 5), b.substr(9, 70), b}},
        {"the same bytes twice", {b.substr(100, 777), b.substr(100, 777)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_standard_digests(c.messages);
    }
}

}  // namespace
}  // namespace vel
