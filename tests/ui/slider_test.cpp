/*
 * Tests the Slider widget through the display list it draws. It checks the items for the current
 * slide (picture, dark strip, gold line, title, text and one dot per slide), where the dots sit
 * and how a press on one selects its slide, and the timer that rotates slides only when there are
 * two or more. Helpers build plain 845×240 slides and read dot boxes, dot fills and the shown
 * title back from the drawn items. The tests therefore check what would appear on screen, reaching
 * inside only through the _dots, _img_ref and _schedule hooks.
 */
#include "ui/slider.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>

#include "ui/fonts.hpp"
#include "ui/palette.hpp"
#include "ui_support.hpp"

namespace vel::ui {
namespace {

using namespace std::chrono_literals;

SlideItem slide(const std::string& title, const std::string& text = "",
                QColor colour = Qt::darkGray) {
    // The same size and format that read_slide_image produces, so the slider gets pictures like
    // those from a real load.
    QImage image(845, 240, QImage::Format_RGB888);
    image.fill(colour);
    return {image, title, text};
}

std::vector<SlideItem> slides(int n) {
    std::vector<SlideItem> out;
    // Titles run "Slide 0", "Slide 1", … so the rotation tests can tell slides apart by what is
    // drawn.
    for (int i = 0; i < n; ++i) out.push_back(slide("Slide " + std::to_string(i)));
    return out;
}

std::vector<QRectF> dot_boxes(const Slider& s) {
    std::vector<QRectF> out;
    // _dots yields positions in the display list, not slide numbers, so the boxes and fills are
    // looked up through items().
    for (std::size_t i : s._dots()) out.push_back(s.items()[i].box);
    return out;
}

std::vector<std::string> dot_fills(const Slider& s) {
    std::vector<std::string> out;
    for (std::size_t i : s._dots()) out.push_back(s.items()[i].fill);
    return out;
}

// The slide showing, read from what is drawn.
std::string shown_title(const Slider& s) {
    // Relies on the title being the text item anchored at y = 200, as DrawingOrderAndPlaces
    // asserts. The function returns an empty string when the current slide has no title.
    for (const Item& item : s.items().items())
        if (item.shape == Shape::text && item.at.y() == 200) return item.text;
    return {};
}

TEST(Slider, StartsEmptyWithoutTimer) {
    // Without an interval argument the slider uses 6000 ms.
    Slider s(nullptr, 845, 240);
    EXPECT_EQ(s.interval, 6000ms);
    EXPECT_EQ(s.background(), C_CARD);
    EXPECT_EQ(s.size(), QSize(845, 240));
    EXPECT_EQ(s.slides().size(), 0u);
    EXPECT_FALSE(s.rotating());
    // With no slides, show and next leave the index at 0 and start no timer.
    s.show(1);
    s.next();
    EXPECT_EQ(s.index(), 0u);
    EXPECT_FALSE(s.rotating());
}

TEST(Slider, DrawingOrderAndPlaces) {
    Slider s(nullptr, 845, 240);
    std::vector<SlideItem> three = {slide("Festival", "Double EXP all weekend", Qt::red),
                                    slide("Patch"), slide("Guild")};
    EXPECT_EQ(s.load(three), 3u);
    const DisplayList& l = s.items();
    // Each slide adds a dot, so with three slides the list has five fixed items plus three dots.
    ASSERT_EQ(l.size(), 8u);  // image, strip, line, title, text, three dots

    EXPECT_EQ(l[0].shape, Shape::image);
    EXPECT_EQ(l[0].box.topLeft(), QPointF(0, 0));
    EXPECT_EQ(l[0].image.pixelColor(0, 0), QColor(Qt::red));
    // Equal cache keys show the slider holds the loaded QImage's own data, not a converted copy.
    EXPECT_EQ(s._img_ref().cacheKey(), three[0].image.cacheKey());

    EXPECT_EQ(l[1].shape, Shape::rect);
    // The strip spans the bottom 62 rows, from y = 178 to the 240-pixel bottom edge, and the gold
    // line sits on its top edge.
    EXPECT_EQ(l[1].box, QRectF(0, 178, 845, 62));
    EXPECT_EQ(l[1].fill, "#12100c");
    EXPECT_EQ(l[1].outline, "");

    EXPECT_EQ(l[2].shape, Shape::line);
    EXPECT_EQ(l[2].line, QLineF(0, 178, 845, 178));
    EXPECT_EQ(l[2].fill, "#ffd93b");
    EXPECT_EQ(l[2].width, 1.0);

    EXPECT_EQ(l[3].shape, Shape::text);
    EXPECT_EQ(l[3].text, "Festival");
    // The title and text are drawn 22 pixels apart, at y = 200 and y = 222, each 18 pixels from
    // the left and anchored on their west side.
    EXPECT_EQ(l[3].at, QPointF(18, 200));
    EXPECT_EQ(l[3].anchor, Anchor::w);
    EXPECT_EQ(l[3].fill, "#ffe9a8");
    EXPECT_EQ(l[3].font, pick_font(13, "bold"));

    EXPECT_EQ(l[4].text, "Double EXP all weekend");
    EXPECT_EQ(l[4].at, QPointF(18, 222));
    EXPECT_EQ(l[4].anchor, Anchor::w);
    EXPECT_EQ(l[4].fill, "#f0e6d2");
    EXPECT_EQ(l[4].font, pick_font(10));

    // Items 5 to 7 are the dots, drawn after everything else so they lie on top of the strip.
    for (std::size_t i = 5; i < 8; ++i) {
        EXPECT_EQ(l[i].shape, Shape::oval);
        EXPECT_EQ(l[i].outline, "");
    }
    // Drawn from the last slide's dot leftwards; the current slide's is gold.
    EXPECT_EQ(dot_fills(s), (std::vector<std::string>{"#8d7a5a", "#8d7a5a", "#ffd93b"}));
}

TEST(Slider, EmptyTitleOrTextIsNotDrawn) {
    Slider s(nullptr, 845, 240);
    s.load({slide("", "only text"), slide("only title", "")});
    EXPECT_EQ(test::texts_of(s.items()), std::vector<std::string>{"only text"});
    s.show(1);
    EXPECT_EQ(test::texts_of(s.items()), std::vector<std::string>{"only title"});
}

// The last slide's dot has its left edge at 818, and each earlier slide's dot is 14 pixels further
// left: left = 818 − 14 × (n − 1 − i). With 12 slides, slide 0 is at 818 − 154 = 664.
TEST(Slider, DotPlaces) {
    struct Case {
        int slides;
        std::vector<double> lefts;  // box left edges, drawing order (last slide first)
    };
    std::vector<double> twelve;
    for (int i = 11; i >= 0; --i) twelve.push_back(664 + 14 * i);
    const Case cases[] = {{2, {818, 804}}, {12, twelve}};
    for (const auto& c : cases) {
        Slider s(nullptr, 845, 240);
        s.load(slides(c.slides));
        const auto boxes = dot_boxes(s);
        ASSERT_EQ(boxes.size(), c.lefts.size());
        for (std::size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i], QRectF(c.lefts[i], 204, 7, 7)) << c.slides << " slides, dot " << i;
    }
}

TEST(Slider, OneSlideHasNoDotsAndNoTimer) {
    // A 20 ms interval would advance many times within 150 ms, so an unchanged index shows that no
    // timer runs for a single slide.
    Slider s(nullptr, 845, 240, 20ms);
    EXPECT_EQ(s.load(slides(1)), 1u);
    EXPECT_TRUE(s._dots().empty());
    EXPECT_FALSE(s.rotating());
    EXPECT_FALSE(test::wait_for([&] { return s.index() != 0; }, 150ms));
}

TEST(Slider, RotatesInOrderAndAroundAgain) {
    Slider s(nullptr, 845, 240, 30ms);
    s.load(slides(3));
    EXPECT_TRUE(s.rotating());
    std::vector<std::string> seen = {shown_title(s)};
    // Stops after five titles, or as soon as a change fails to arrive within wait_for's default 5
    // s.
    while (seen.size() < 5 && test::wait_for([&] { return shown_title(s) != seen.back(); }))
        seen.push_back(shown_title(s));
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Slide 0", "Slide 1", "Slide 2", "Slide 0", "Slide 1"}));
}

TEST(Slider, DotClickShowsItsSlideAndRestartsTheInterval) {
    // The long interval keeps the timer from moving the slide while the test runs.
    Slider s(nullptr, 845, 240, 6000ms);
    s.load(slides(3));
    s.show(2);
    ASSERT_EQ(shown_title(s), "Slide 2");
    // The first slide's dot is the leftmost: (790, 204) to (797, 211).
    s.press_at(QPointF(793.5, 207.5));
    EXPECT_EQ(s.index(), 0u);
    EXPECT_EQ(shown_title(s), "Slide 0");
    EXPECT_EQ(dot_fills(s), (std::vector<std::string>{"#8d7a5a", "#8d7a5a", "#ffd93b"}));
    // The press restarts the timer rather than stopping it.
    EXPECT_TRUE(s.rotating());
    // A press beside the dots changes nothing.
    s.press_at(QPointF(400, 100));
    EXPECT_EQ(s.index(), 0u);
}

TEST(Slider, StopAndScheduleAndShowModulo) {
    Slider s(nullptr, 845, 240, 40ms);
    s.load(slides(3));
    s.show(1);
    s.stop();
    EXPECT_FALSE(s.rotating());
    // After stop, a 40 ms interval leaves the index at 1 for 150 ms.
    EXPECT_FALSE(test::wait_for([&] { return s.index() != 1; }, 150ms));
    // _schedule starts the timer again, and the next tick moves from 1 to 2.
    s._schedule();
    EXPECT_TRUE(s.rotating());
    EXPECT_TRUE(test::wait_for([&] { return s.index() == 2; }));
    s.show(7);  // 7 modulo 3
    EXPECT_EQ(s.index(), 1u);
    // From 1, the index steps to 2 and then wraps to 0.
    s.next();
    s.next();
    EXPECT_EQ(s.index(), 0u);  // the last is followed by the first
}

TEST(Slider, LoadReplacesWholeAndEmptyClears) {
    Slider s(nullptr, 845, 240, 40ms);
    s.load(slides(3));
    s.show(2);
    std::vector<SlideItem> two = {slide("New A"), slide("New B")};
    // A slide with a null image is not loaded, so load reports 2 and only two dots are drawn.
    two.push_back({QImage(), "no image", ""});
    EXPECT_EQ(s.load(two), 2u);
    EXPECT_EQ(s.index(), 0u);
    EXPECT_EQ(shown_title(s), "New A");
    EXPECT_EQ(s._dots().size(), 2u);
    // An empty load clears the slides, stops the timer and drops the held picture.
    EXPECT_EQ(s.load({}), 0u);
    EXPECT_EQ(s.slides().size(), 0u);
    EXPECT_FALSE(s.rotating());
    EXPECT_TRUE(s._img_ref().isNull());
}

}  // namespace
}  // namespace vel::ui
