/*
 * Checks RBtn, a fixed-size button drawn as a display list of a body, a gloss except when
 * disabled, a shadow text and a label text. The tests read that list directly. look_of takes
 * colours by position and uses the item count to tell whether a gloss is there. Other tests check
 * geometry, colours per kind, hover, disabled state, defaults, cursor, press handling and the
 * background taken from the parent. Hover and state are kept apart: set_state changes look and
 * cursor, while enter and leave set a hover flag that shows only in the normal state.
 */
#include "ui/rbtn.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "ui/palette.hpp"
#include "ui_support.hpp"

namespace vel::ui {
namespace {

using test::texts_of;

// Colour strings of the five parts; gloss stays empty when the list has no gloss item.
struct Look {
    std::string body_fill, body_outline, gloss, shadow, label;
};

// What the button draws, read from its display list: body, optional gloss, shadow, label.
Look look_of(const RBtn& b) {
    const DisplayList& items = b.items();
    Look look;
    look.body_fill = items[0].fill;
    look.body_outline = items[0].outline;
    // Four items mean a gloss sits at index 1; a disabled button has three, as checked at the end
    // of LooksOfEveryKindAndState.
    const bool glossy = items.size() == 4;
    if (glossy) look.gloss = items[1].fill;
    look.shadow = items[glossy ? 2 : 1].fill;
    look.label = items[glossy ? 3 : 2].fill;
    return look;
}

// The radius does not move any bounds. The body always runs from (2,2) to (w-2,h-2). The gloss
// runs from (6,5) to (w-6, h/2-2): 46 high gives 21, 40 gives 18 and 47 gives 21. The label sits
// at (w/2, h/2) floored, so 141x47 puts it at (70,23). The shadow sits one pixel right and down
// from the label.
TEST(RBtn, GeometryOfBodyGlossLabelAndShadow) {
    struct Case {
        int w, h, radius;
        QRectF body, gloss;
        QPointF label, shadow;
    };
    const std::vector<Case> cases = {
        {190,
         46,
         10,
         {QPointF(2, 2), QPointF(188, 44)},
         {QPointF(6, 5), QPointF(184, 21)},
         {95, 23},
         {96, 24}},
        {132,
         40,
         10,
         {QPointF(2, 2), QPointF(130, 38)},
         {QPointF(6, 5), QPointF(126, 18)},
         {66, 20},
         {67, 21}},
        {110,
         46,
         10,
         {QPointF(2, 2), QPointF(108, 44)},
         {QPointF(6, 5), QPointF(104, 21)},
         {55, 23},
         {56, 24}},
        {141,
         47,
         3,
         {QPointF(2, 2), QPointF(139, 45)},
         {QPointF(6, 5), QPointF(135, 21)},
         {70, 23},
         {71, 24}},
    };
    QWidget parent;
    for (const Case& c : cases) {
        RBtn b(&parent, "MAIN", {}, "primary", c.w, c.h, c.radius);
        EXPECT_EQ(b.size(), QSize(c.w, c.h));
        const DisplayList& items = b.items();
        // Primary in the normal state gives four items, so indexes 1 to 3 are gloss, shadow and
        // label.
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].bounds(), c.body) << c.w << "x" << c.h;
        EXPECT_EQ(items[0].width, 2);
        // The gloss is fill only: its outline is empty.
        EXPECT_EQ(items[1].bounds(), c.gloss) << c.w << "x" << c.h;
        EXPECT_TRUE(items[1].outline.empty());
        EXPECT_EQ(items[2].at, c.shadow);
        EXPECT_EQ(items[3].at, c.label);
        EXPECT_EQ(items[2].anchor, Anchor::center);
        // The shadow and the label both carry the button's text.
        EXPECT_EQ(texts_of(items), (std::vector<std::string>{"MAIN", "MAIN"}));
    }
}

// Each kind has its own body, outline and gloss. Hover changes only the body fill, for example
// primary goes from #5cb85c to #6fd06f. The shadow is the same in every normal case.
TEST(RBtn, LooksOfEveryKindAndState) {
    struct Case {
        std::string kind;
        bool hover;
        ButtonState state;
        Look want;
    };
    const std::vector<Case> cases = {
        {"primary",
         false,
         ButtonState::normal,
         {"#5cb85c", "#2f6b30", "#8fe08f", "#3a2a16", "#ffffff"}},
        {"primary",
         true,
         ButtonState::normal,
         {"#6fd06f", "#2f6b30", "#8fe08f", "#3a2a16", "#ffffff"}},
        {"accent",
         false,
         ButtonState::normal,
         {"#c9452f", "#7d2618", "#f08a72", "#3a2a16", "#fff4ef"}},
        {"accent",
         true,
         ButtonState::normal,
         {"#e05a41", "#7d2618", "#f08a72", "#3a2a16", "#fff4ef"}},
        {"danger",
         false,
         ButtonState::normal,
         {"#e08a1e", "#8a5310", "#f7c274", "#3a2a16", "#3a2405"}},
        {"danger",
         true,
         ButtonState::normal,
         {"#f0a03a", "#8a5310", "#f7c274", "#3a2a16", "#3a2405"}},
        {"ghost",
         false,
         ButtonState::normal,
         {"#dcbb90", "#a5825a", "#f5e2c4", "#3a2a16", "#4a3722"}},
        {"ghost",
         true,
         ButtonState::normal,
         {"#ead0aa", "#a5825a", "#f5e2c4", "#3a2a16", "#4a3722"}},
        // Unknown kinds look like "ghost".
        {"nope",
         false,
         ButtonState::normal,
         {"#dcbb90", "#a5825a", "#f5e2c4", "#3a2a16", "#4a3722"}},
        {"", true, ButtonState::normal, {"#ead0aa", "#a5825a", "#f5e2c4", "#3a2a16", "#4a3722"}},
        // Disabled: its own colours, no gloss, the lighter shadow, whatever the kind.
        {"primary", false, ButtonState::disabled, {"#cbb192", "#a08a63", "", "#b5a081", "#94825f"}},
        {"danger", false, ButtonState::disabled, {"#cbb192", "#a08a63", "", "#b5a081", "#94825f"}},
        {"nope", false, ButtonState::disabled, {"#cbb192", "#a08a63", "", "#b5a081", "#94825f"}},
        // A hover from before the disabling does not show through.
        {"accent", true, ButtonState::disabled, {"#cbb192", "#a08a63", "", "#b5a081", "#94825f"}},
        {"", true, ButtonState::disabled, {"#cbb192", "#a08a63", "", "#b5a081", "#94825f"}},
    };
    QWidget parent;
    for (const Case& c : cases) {
        RBtn b(&parent, "X", {}, c.kind, 132, 40);
        // Hover is applied before disabling, so the hovered disabled cases check that a leftover
        // hover is hidden.
        if (c.hover) b.enter();
        if (c.state != ButtonState::normal) b.set_state(c.state);
        const Look got = look_of(b);
        // name labels a failing case, such as "accent hover disabled".
        const std::string name = c.kind + (c.hover ? " hover " : " ") +
                                 (c.state == ButtonState::normal ? "normal" : "disabled");
        EXPECT_EQ(got.body_fill, c.want.body_fill) << name;
        EXPECT_EQ(got.body_outline, c.want.body_outline) << name;
        EXPECT_EQ(got.gloss, c.want.gloss) << name;
        EXPECT_EQ(got.shadow, c.want.shadow) << name;
        EXPECT_EQ(got.label, c.want.label) << name;
        // Disabling drops the gloss item, leaving three items.
        EXPECT_EQ(b.items().size(), c.state == ButtonState::disabled ? 3u : 4u) << name;
    }
}

// A button built from parent and text alone is a 132x40 ghost with radius 10 and bold size 10
// font. Its cursor is a pointing hand when normal and an arrow when disabled.
TEST(RBtn, DefaultsAndCursor) {
    QWidget parent;
    RBtn b(&parent, "OK");
    EXPECT_EQ(b.kind(), "ghost");
    EXPECT_EQ(b.size(), QSize(132, 40));
    EXPECT_EQ(b.radius(), 10);
    EXPECT_EQ(b.font(), pick_font(10, "bold"));
    EXPECT_EQ(b.state(), ButtonState::normal);
    EXPECT_FALSE(b.hover());
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    b.set_state(ButtonState::disabled);
    EXPECT_EQ(b.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(b.cursor_name(), "arrow");
    b.set_state(ButtonState::normal);
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    b.set_text("LAIN");
    // set_text redraws both text items, the shadow and the label.
    EXPECT_EQ(texts_of(b.items()), (std::vector<std::string>{"LAIN", "LAIN"}));
}

// The command fires on the left press itself. The release, and a right-button press, leave the
// count at one.
TEST(RBtn, CommandRunsOnThePressBeforeTheRelease) {
    QWidget parent;
    std::vector<std::string> seen;
    RBtn b(
        &parent, "MAIN", [&] { seen.push_back("command"); }, "primary");
    const QPointF at(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, at, b.mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &press);
    EXPECT_EQ(seen, std::vector<std::string>{"command"});
    QMouseEvent release(QEvent::MouseButtonRelease, at, b.mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &release);
    EXPECT_EQ(seen.size(), 1u);
    // Other buttons do nothing.
    QMouseEvent right(QEvent::MouseButtonPress, at, b.mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &right);
    EXPECT_EQ(seen.size(), 1u);
    // Without a command a press does nothing.
    RBtn idle(&parent, "X");
    // A button built with an empty command must take a press without failing; reaching the end is
    // the check.
    idle.press();
}

// While disabled, press and enter are ignored: the command does not run, hover stays false and the
// cursor stays an arrow. After re-enabling, press runs the command once.
TEST(RBtn, OnlyNormalTakesPressAndHover) {
    QWidget parent;
    int runs = 0;
    RBtn b(
        &parent, "BATAL", [&] { ++runs; }, "danger");
    b.set_state(ButtonState::disabled);
    b.press();
    b.enter();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(b.hover());
    EXPECT_EQ(b.cursor().shape(), Qt::ArrowCursor);
    b.set_state(ButtonState::normal);
    b.press();
    EXPECT_EQ(runs, 1);
}

// Hover is kept through a disable, so re-enabling shows the accent hover fill #e05a41 again. A
// leave while disabled clears it, and the plain fill #c9452f returns.
TEST(RBtn, HoverSurvivesDisableAndEnable) {
    QWidget parent;
    RBtn b(&parent, "PERIKSA", {}, "accent");
    b.enter();
    b.set_state(ButtonState::disabled);
    EXPECT_TRUE(b.hover());
    EXPECT_EQ(b.items()[0].fill, "#cbb192");
    b.set_state(ButtonState::normal);
    EXPECT_EQ(b.items()[0].fill, "#e05a41");
    // Leaving clears the hover in any state.
    b.set_state(ButtonState::disabled);
    b.leave();
    b.set_state(ButtonState::normal);
    EXPECT_EQ(b.items()[0].fill, "#c9452f");
}

// The parent's Window palette colour is set before the button is made, and background gives it
// back in the same string form as C_PANEL.
TEST(RBtn, TakesItsParentsBackground) {
    QWidget parent;
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, qcolor(C_PANEL));
    parent.setPalette(palette);
    RBtn b(&parent, "X");
    EXPECT_EQ(b.background(), C_PANEL);
}

}  // namespace
}  // namespace vel::ui
