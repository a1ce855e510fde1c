/*
 * Draws a rounded push button into the canvas's display list. Each setter changes a field and
 * calls redraw, which rebuilds the whole list from kind, hover, state and text. Toolkit pointer
 * events forward to enter, leave and press, which can also be called directly.
 */
#include "ui/rbtn.hpp"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>

#include "ui/palette.hpp"
#include "ui/shapes.hpp"

namespace vel::ui {

RBtn::RBtn(QWidget* parent, std::string text, Command command, std::string kind, int w, int h,
           int radius, std::optional<FontDesc> font)
    : Canvas(parent, w, h, background_of(parent)),
      text_(std::move(text)),
      command_(std::move(command)),
      kind_(std::move(kind)),
      w_(w),
      h_(h),
      radius_(radius),
      font_(font ? *font : pick_font(10, "bold")) {
    setCursor(Qt::PointingHandCursor);
    // Builds the list once here, so the button has something to show before any event arrives.
    redraw();
}

void RBtn::set_state(ButtonState state) {
    state_ = state;
    setCursor(enabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    redraw();
}

void RBtn::set_text(std::string text) {
    text_ = std::move(text);
    redraw();
}

void RBtn::enter() {
    // A disabled button never gains the hover flag, but a flag already set survives disabling, so
    // re-enabling shows the hover fill until leave runs.
    if (!enabled()) return;
    hover_ = true;
    redraw();
}

void RBtn::leave() {
    hover_ = false;
    redraw();
}

void RBtn::press() {
    if (!enabled() || !command_) return;
    auto command = command_;  // the command may replace it
    command();
}

void RBtn::enterEvent(QEnterEvent*) {
    enter();
}
void RBtn::leaveEvent(QEvent*) {
    leave();
}
void RBtn::mouseMoveEvent(QMouseEvent*) {}
void RBtn::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) press();
}

void RBtn::redraw() {
    const ButtonColours scheme = button_colours(kind_);
    std::string_view fill = hover_ ? scheme.hover : scheme.fill;
    std::string_view text = scheme.text, outline = scheme.outline, gloss = scheme.gloss;
    std::string_view shadow = LABEL_SHADOW;
    // The disabled look belongs to `disabled` itself, not to whatever refuses presses.
    if (state_ == ButtonState::disabled) {
        fill = DISABLED_FILL;
        text = DISABLED_TEXT;
        outline = DISABLED_OUTLINE;
        gloss = {};
        shadow = LABEL_SHADOW_DISABLED;
    }
    DisplayList& items = list();
    items.clear();
    // The body is inset by 2 so the 2-pixel outline, centred on the edge, stays inside the widget:
    // for 132x40 the box runs from (2,2) to (130,38).
    round_rect(items, 2, 2, w_ - 2, h_ - 2, radius_, std::string(fill), std::string(outline), 2);
    if (!gloss.empty()) {
        // The gloss covers the upper part: for h=40 it runs from y=5 to floor(18.4)=18, and radius
        // 10 gives a corner of max(4, 6)=6.
        round_rect(items, 6, 5, w_ - 6, std::floor(0.46 * h_), std::max(4, radius_ - 4),
                   std::string(gloss));
    }
    // The shadow sits one pixel right and below the label and is added first, so the label is
    // drawn over it.
    items.add(text_item(QPointF(w_ / 2 + 1, h_ / 2 + 1), Anchor::center, text_, std::string(shadow),
                        font_));
    items.add(text_item(QPointF(w_ / 2, h_ / 2), Anchor::center, text_, std::string(text), font_));
    update();
}

}  // namespace vel::ui
