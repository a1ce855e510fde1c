#include "ui/bar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <QWidget>

#include "ui/palette.hpp"
#include "ui_support.hpp"

namespace vel::ui {
namespace {

TEST(Bar, TrackAndDeterminateFill) {
    struct Case {
        std::optional<double> value;
        double fill_to;  // 0: bare track
    };
    const std::vector<Case> cases = {
        {std::nullopt, 0}, {0.0, 0}, {1.7, 782}, {-0.2, 0}, {0.001, 7}, {0.5, 391}, {1.0, 782},
    };
    QWidget parent;
    for (const Case& c : cases) {
        Bar bar(&parent, 782, 7, std::string(C_ORANGE));
        bar.set(0.3);
        bar.set(c.value);
        const DisplayList& items = bar.items();
        const std::string name = c.value ? std::to_string(*c.value) : "nothing";
        ASSERT_EQ(items.size(), c.fill_to > 0 ? 2u : 1u) << name;
        EXPECT_EQ(items[0].bounds(), QRectF(0, 0, 782, 7)) << name;
        EXPECT_EQ(items[0].fill, Bar::TRACK);
        EXPECT_EQ(items[0].outline, C_LINE);
        EXPECT_EQ(items[0].width, 1);
        if (c.fill_to > 0) {
            EXPECT_EQ(items[1].bounds(), QRectF(0, 0, c.fill_to, 7)) << name;
            EXPECT_EQ(items[1].fill, C_ORANGE);
            EXPECT_TRUE(items[1].outline.empty());
        }
        EXPECT_EQ(bar.value(), std::clamp(c.value.value_or(0.0), 0.0, 1.0));
    }
}

TEST(Bar, Defaults) {
    QWidget parent;
    Bar bar(&parent);
    EXPECT_EQ(bar.size(), QSize(560, 8));
    EXPECT_EQ(bar.colour(), C_GREEN);
    EXPECT_EQ(bar.value(), 0.0);
    EXPECT_FALSE(bar.indet());
    EXPECT_EQ(bar.phase(), 0.0);
    EXPECT_EQ(bar.items().size(), 1u);
}

// The stripe for a phase, computed as the bar should: 28 % of the width, entering on the left
// and leaving on the right once per unit of phase; slivers of 2 pixels or less are not drawn.
std::optional<QRectF> expected_stripe(double phase, double w, double h) {
    const double span = 0.28 * w;
    const double x = (phase - std::floor(phase)) * (w + span) - span;
    const double a = std::max(0.0, x), b = std::min(w, x + span);
    if (b - a <= 2) return std::nullopt;
    return QRectF(QPointF(a, 0), QPointF(b, h));
}

TEST(Bar, StripeFollowsThePhaseAndSkipsSlivers) {
    QWidget parent;
    Bar bar(&parent, 100, 7);
    bar.start();
    int drawn = 0, skipped = 0;
    for (int frame = 1; frame <= 120; ++frame) {
        if (frame > 1) bar._tick();
        EXPECT_NEAR(bar.phase(), 0.018 * frame, 1e-9);
        const auto want = expected_stripe(bar.phase(), 100, 7);
        const DisplayList& items = bar.items();
        if (!want) {
            EXPECT_EQ(items.size(), 1u) << "frame " << frame;
            ++skipped;
            continue;
        }
        ASSERT_EQ(items.size(), 2u) << "frame " << frame;
        ++drawn;
        const QRectF got = items[1].bounds();
        EXPECT_NEAR(got.left(), want->left(), 1e-9);
        EXPECT_NEAR(got.right(), want->right(), 1e-9);
        EXPECT_GT(got.width(), 2);
    }
    // Frames at both ends of each sweep are skipped, the rest drawn.
    EXPECT_GT(skipped, 0);
    EXPECT_GT(drawn, 100);
}

TEST(Bar, StartTwiceRunsOneAnimationAndStopFreezesTheFrame) {
    QWidget parent;
    Bar bar(&parent, 782, 7);
    bar.start();
    bar.start();
    EXPECT_TRUE(bar.indet());
    EXPECT_NEAR(bar.phase(), 0.018, 1e-12);  // one frame at once, not two
    EXPECT_TRUE(bar.frame_pending());
    // Frames arrive about every 16 ms; with one animation, the phase moves one step each.
    ASSERT_TRUE(test::wait_for([&] { return bar.phase() > 0.018 * 10 - 1e-9; }));
    const double phase = bar.phase();
    const int frames = static_cast<int>(std::lround(phase / 0.018));
    EXPECT_NEAR(phase, frames * 0.018, 1e-9);

    const std::size_t drawn = bar.items().size();
    bar.stop();
    EXPECT_FALSE(bar.indet());
    EXPECT_FALSE(bar.frame_pending());
    EXPECT_EQ(bar.items().size(), drawn);  // no redraw: the last frame stays
    test::settle();
    EXPECT_EQ(bar.phase(), phase);
    bar._tick();  // a stray frame after stop draws nothing
    EXPECT_EQ(bar.phase(), phase);

    // The phase is never reset: a new animation goes on where the last one stopped.
    bar.set(0.4);
    EXPECT_EQ(bar.items().size(), 2u);
    bar.start();
    EXPECT_NEAR(bar.phase(), phase + 0.018, 1e-9);
    // set() stops the animation.
    bar.set(std::nullopt);
    EXPECT_FALSE(bar.indet());
    EXPECT_FALSE(bar.frame_pending());
    EXPECT_EQ(bar.items().size(), 1u);
}

}  // namespace
}  // namespace vel::ui
