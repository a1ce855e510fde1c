/*
 * Exercises the header's display list: a 900-wide Header lays out gradient bands, an outlined
 * title, a subtitle, two rules, a version chip, two link pills and a text link, each as an Item
 * found by index or by group name. The tests drive it through set_chip, set_link_text, pointer_at,
 * pointer_gone and press_at, then read back fills, boxes and the cursor from those same items.
 */
#include "ui/header.hpp"

#include <gtest/gtest.h>

#include <QWidget>

#include "ui/palette.hpp"
#include "ui_support.hpp"

namespace vel::ui {
namespace {

struct HeaderFixture : ::testing::Test {
    QWidget parent;
    int toggles = 0, discord = 0, facebook = 0;
    // The callbacks are given in the order link, first pill, second pill; each only bumps its own
    // counter, so the tests can tell which press reached which handler.
    Header head{
        &parent, 900, {[this] { ++toggles; }, [this] { ++discord; }, [this] { ++facebook; }}};

    const Item& group(const std::string& name) {
        const Item* item = head.items().find(name);
        EXPECT_NE(item, nullptr) << name;
        return *item;
    }
};

TEST_F(HeaderFixture, GradientBands) {
    const std::vector<std::pair<int, std::string>> colours = {
        {0, "#f2dcba"}, {1, "#f1dab8"}, {20, "#e7c69e"}, {38, "#ddb485"}, {39, "#ddb384"}};
    // Band i spans y from i*2.6 to (i+1)*2.6 across the full width; band 20 covers 52 to 54.6, and
    // the 40 bands together fill 0 to 104.
    for (const auto& [i, want] : colours) {
        EXPECT_EQ(Header::band_colour(i), want) << i;
        const Item& band = head.items()[static_cast<std::size_t>(i)];
        EXPECT_EQ(band.fill, want);
        EXPECT_TRUE(band.outline.empty());
        EXPECT_EQ(band.box, QRectF(QPointF(0, i * 2.6), QPointF(900, (i + 1) * 2.6))) << i;
    }
}

TEST_F(HeaderFixture, TitleSubtitleRulesAndLinkInDrawingOrder) {
    const DisplayList& items = head.items();
    // The 40 bands, eight outline copies, title, subtitle and two rules come first at fixed
    // indices, and the link is the last item.
    ASSERT_GE(items.size(), 40u + 8 + 1 + 1 + 2);
    // The copies sit 2 units from the title's anchor (34,44), first the four straight neighbours
    // and then the four diagonals, forming a dark gold rim under the title at index 48.
    const std::vector<QPointF> outline = {{32, 44}, {36, 44}, {34, 42}, {34, 46},
                                          {32, 42}, {36, 46}, {32, 46}, {36, 42}};
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const Item& copy = items[40 + k];
        EXPECT_EQ(copy.text, "Vellmora");
        EXPECT_EQ(copy.at, outline[k]) << k;
        EXPECT_EQ(copy.fill, C_GOLDDK);
        EXPECT_EQ(copy.anchor, Anchor::w);
        EXPECT_EQ(copy.font, pick_font(30, "bold"));
    }
    const Item& title = items[48];
    EXPECT_EQ(title.at, QPointF(34, 44));
    EXPECT_EQ(title.fill, C_GOLD);
    const Item& sub = items[49];
    EXPECT_EQ(sub.text, "Launcher");
    EXPECT_EQ(sub.at, QPointF(37, 74));
    EXPECT_EQ(sub.fill, C_MUTED);
    EXPECT_EQ(sub.font, pick_font(11, "bold"));
    EXPECT_EQ(items[50].line, QLineF(0, 101, 900, 101));
    EXPECT_EQ(items[50].width, 1);
    EXPECT_EQ(items[50].fill, C_LINE);
    EXPECT_EQ(items[51].line, QLineF(0, 103, 900, 103));
    EXPECT_EQ(items[51].width, 2);
    EXPECT_EQ(items[51].fill, C_EDGE);

    const Item& link = items[items.size() - 1];
    EXPECT_EQ(link.group, "link");
    EXPECT_EQ(link.text, "catatan perubahan \u00bb");
    EXPECT_EQ(link.at, QPointF(864, 80));
    EXPECT_EQ(link.anchor, Anchor::e);
    EXPECT_EQ(link.fill, C_BLUE);
    EXPECT_EQ(link.font, pick_font(10, "bold"));
}

TEST_F(HeaderFixture, ChipIsInvisibleUntilAVersionArrives) {
    const double x = head.chip_x();
    // The chip starts 18 units to the right of the title's text box; before any version arrives,
    // its background has no fill and no outline, and its box defaults to 96 wide.
    EXPECT_EQ(x, text_box({34, 44}, Anchor::w, "Vellmora", pick_font(30, "bold")).right() + 18);
    EXPECT_FALSE(head.chip_visible());
    EXPECT_TRUE(group("chip_bg").fill.empty());
    EXPECT_TRUE(group("chip_bg").outline.empty());
    EXPECT_EQ(group("chip_bg").bounds(), QRectF(QPointF(x, 30), QPointF(x + 96, 56)));
    EXPECT_EQ(group("chip_tx").text, "");
    head.set_chip("");
    EXPECT_FALSE(head.chip_visible());
    EXPECT_TRUE(group("chip_bg").fill.empty());

    // set_chip prefixes a v and centres the text vertically: y 43 lies halfway between the box's
    // top at 30 and bottom at 56.
    head.set_chip("1.4.0");
    EXPECT_EQ(group("chip_tx").text, "v1.4.0");
    EXPECT_EQ(group("chip_tx").fill, "#5c3a12");
    EXPECT_EQ(group("chip_tx").at, QPointF(x + 14, 43));
    EXPECT_EQ(group("chip_bg").fill, "#ffe9a8");
    EXPECT_EQ(group("chip_bg").outline, C_LINE);
    EXPECT_EQ(group("chip_bg").bounds(), QRectF(QPointF(x, 30), QPointF(x + 82, 56)));
    // The text lies above the background.
    const auto& items = head.items().items();
    EXPECT_LT(&group("chip_bg") - items.data(), &group("chip_tx") - items.data());
    // An empty version leaves a visible chip as it is.
    head.set_chip("");
    EXPECT_EQ(group("chip_tx").text, "v1.4.0");
}

TEST_F(HeaderFixture, ChipWidthCountsCodePoints) {
    // Width depends on the code points of the v-prefixed text, not its bytes; the figures fit
    // max(60, 28 + 9 per code point), so v1.4.0 gives 28 + 54 = 82 and v2026.12.16 gives 127,
    // while each two-byte é counts once.
    const std::vector<std::pair<std::string, int>> cases = {
        {"1", 60},           {"12", 60},           {"1.0", 64},
        {"1.4.0", 82},       {"\u00e9\u00e9", 60}, {"\u00e9\u00e9\u00e9", 64},
        {"2026.12.16", 127},
    };
    for (const auto& [ver, width] : cases) {
        Header h(&parent, 900, {});
        h.set_chip(ver);
        EXPECT_EQ(h.chip_width(), width) << ver;
        EXPECT_EQ(h.items().find("chip_bg")->bounds().width(), width) << ver;
    }
    EXPECT_EQ(Header::chip_width_for(3), 60);
    EXPECT_EQ(Header::chip_width_for(4), 64);
    EXPECT_EQ(Header::chip_width_for(6), 82);
}

TEST(ChipPoints, TwelvePointsWithoutLimitOnTheRadius) {
    // Points run clockwise from the top edge, with x1+r and x2-r (or y1+r and y2-r) along each
    // side and the corners between them; radius 12 on a 20-wide box is not clamped, so the top
    // edge goes from 22 back to 18.
    const auto pts = Header::_chip_pts(10, 30, 30, 56, 12);
    const std::array<double, 24> want = {22, 30, 18, 30, 30, 30, 30, 42, 30, 44, 30, 56,
                                         18, 56, 22, 56, 10, 56, 10, 44, 10, 42, 10, 30};
    EXPECT_EQ(pts, want);
}

TEST_F(HeaderFixture, PillsAndTheirHover) {
    struct Case {
        std::string label, colour;
        double x, w;
    };
    for (const Case& c :
         std::vector<Case>{{"Discord", "#5865F2", 642, 100}, {"Facebook", "#1877F2", 752, 112}}) {
        std::vector<const Item*> parts;
        for (const Item& item : head.items().items())
            if (item.group == "pill:" + c.label) parts.push_back(&item);
        ASSERT_EQ(parts.size(), 3u) << c.label;
        EXPECT_EQ(parts[0]->bounds(), QRectF(c.x, 32, c.w, 34));
        EXPECT_EQ(parts[0]->fill, Header::PILL_FILL);
        EXPECT_EQ(parts[0]->outline, c.colour);
        EXPECT_EQ(parts[0]->width, 2);
        EXPECT_EQ(parts[1]->shape, Shape::oval);
        EXPECT_EQ(parts[1]->box, QRectF(QPointF(c.x + 10, 45), QPointF(c.x + 18, 53)));
        EXPECT_EQ(parts[1]->fill, c.colour);
        EXPECT_EQ(parts[2]->text, c.label);
        EXPECT_EQ(parts[2]->at, QPointF(c.x + 28, 49));
        EXPECT_EQ(parts[2]->fill, "#3a2f1e");
    }

    auto body_fill = [&] { return group("pill:Discord").fill; };
    // Points on the body, on the 8-wide dot centred at x+14 and on the label all count as the
    // pill, so each of them lights the whole body.
    const QPointF body(642 + 60, 40), dot(642 + 14, 49), label(642 + 40, 49), outside(600, 90);
    head.pointer_at(body);
    EXPECT_EQ(body_fill(), Header::PILL_LIT);
    EXPECT_EQ(head.cursor().shape(), Qt::PointingHandCursor);
    head.pointer_at(dot);
    EXPECT_EQ(body_fill(), Header::PILL_LIT);
    head.pointer_at(label);
    EXPECT_EQ(body_fill(), Header::PILL_LIT);
    head.pointer_at(outside);
    EXPECT_EQ(body_fill(), Header::PILL_FILL);
    EXPECT_EQ(head.cursor().shape(), Qt::ArrowCursor);

    head.press_at(dot);
    head.press_at(QPointF(752 + 60, 40));
    head.press_at(outside);
    EXPECT_EQ(discord, 1);
    EXPECT_EQ(facebook, 1);
    EXPECT_EQ(toggles, 0);
}

TEST_F(HeaderFixture, ViewLinkHoverAndClick) {
    const QRectF box = group("link").bounds();
    EXPECT_EQ(box.right(), 864);
    head.pointer_at(box.center());
    EXPECT_EQ(group("link").fill, C_RED);
    EXPECT_EQ(head.cursor().shape(), Qt::PointingHandCursor);
    head.press_at(box.center());
    EXPECT_EQ(toggles, 1);
    // Changing the text keeps the hover colour while the pointer stays over the link; only
    // pointer_gone brings back blue and the arrow cursor.
    head.set_link_text("\u00ab kabar terbaru");
    EXPECT_EQ(group("link").fill, C_RED);  // still under the pointer
    head.pointer_gone();
    EXPECT_EQ(group("link").fill, C_BLUE);
    EXPECT_EQ(head.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(group("link").text, "\u00ab kabar terbaru");
}

}  // namespace
}  // namespace vel::ui
