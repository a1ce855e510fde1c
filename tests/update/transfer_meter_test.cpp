#include "update/transfer_meter.hpp"

#include <gtest/gtest.h>

namespace vel {
namespace {

using namespace std::chrono_literals;

TEST(TransferMeter, SpeedAndTimeLeftOnceASecondHasBeenSeen) {
    TransferMeter meter;
    const auto t0 = TransferMeter::Clock::time_point{} + 100s;
    meter.update(0, t0);
    meter.update(500'000, t0 + 500ms);
    EXPECT_FALSE(meter.speed());  // half a second is too little to tell
    EXPECT_EQ(meter.text(10'000'000), "");
    meter.update(2'000'000, t0 + 2s);
    ASSERT_TRUE(meter.speed());
    EXPECT_DOUBLE_EQ(*meter.speed(), 1'000'000.0);
    EXPECT_EQ(meter.time_left(62'000'000), 60s);
    EXPECT_EQ(meter.text(62'000'000), "  ·  976.6 KB/s  ·  sisa 1:00");
    // Only the last few seconds count: a stall shows soon.
    meter.update(2'000'000, t0 + 9s);
    meter.update(2'000'000, t0 + 10s);
    EXPECT_EQ(meter.speed(), 0.0);
    EXPECT_EQ(meter.text(62'000'000), "  ·  0 B/s");
}

TEST(TransferMeter, ClockText) {
    EXPECT_EQ(clock_text(0s), "0:00");
    EXPECT_EQ(clock_text(42s), "0:42");
    EXPECT_EQ(clock_text(725s), "12:05");
    EXPECT_EQ(clock_text(3723s), "1:02:03");
}

}  // namespace
}  // namespace vel
