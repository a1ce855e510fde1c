/*
 * Checks that parse_rate reads sizes with binary K, M and G suffixes and refuses malformed ones,
 * and that RateCap asks for a hold only once the bytes taken run ahead of its rate.
 */
#include "net/rate_limit.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vel {
namespace {

TEST(RateLimit, WrittenRatesAsCurlReadsThem) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> bytes;
    };
    // A bare number is bytes and a fraction needs a suffix, so "1.5M" is 1.5 × 1048576 = 1572864,
    // written 3 * 512 * 1024. Zero, a sign, a trailing B, a blank and an overflowing count all
    // give no rate.
    const Case cases[] = {
        {"500K", 500 * 1024},  {"500k", 500 * 1024},     {"4M", 4 * 1024 * 1024},
        {"1G", 1ULL << 30},    {"1.5M", 3 * 512 * 1024}, {"2048", 2048},
        {"", std::nullopt},    {"K", std::nullopt},      {"0", std::nullopt},
        {"-1M", std::nullopt}, {"4MB", std::nullopt},    {"1.5", std::nullopt},
        {"4 M", std::nullopt}, {"1..5M", std::nullopt},  {"99999999999999999999G", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rate(c.text), c.bytes) << c.text;
}

TEST(RateLimit, HoldsBackOnceTheBytesAreAheadOfTheClock) {
    RateCap cap(1000);
    EXPECT_EQ(cap.hold_for().count(), 0);
    cap.take(50);  // within the tenth of a second allowed at once
    EXPECT_EQ(cap.hold_for().count(), 0);
    // 2050 bytes at 1000 per second is about two seconds of data, so the hold must fall between
    // 1500 and 2000.
    cap.take(2000);  // two seconds' worth at once
    const auto hold = cap.hold_for().count();
    EXPECT_GT(hold, 1500);
    EXPECT_LE(hold, 2000);
}

}  // namespace
}  // namespace vel
