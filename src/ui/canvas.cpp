/*
 * Paints a Canvas's display list over an optional solid background and turns mouse events into
 * item handler calls. The Qt mouse overrides only forward positions to pointer_at, pointer_gone
 * and press_at, so tests drive the same path as the mouse. Moves and leaves go through hover,
 * which tracks the group under the pointer and runs the old group's leave handler before the new
 * group's enter handler. A left press runs the click handler of the topmost item under the
 * pointer.
 */
#include "ui/canvas.hpp"

#include <QMouseEvent>
#include <QPainter>

#include "ui/palette.hpp"

namespace vel::ui {

std::string background_of(const QWidget* widget) {
    if (!widget) return {};
    return widget->palette().color(widget->backgroundRole()).name().toStdString();
}

Canvas::Canvas(QWidget* parent, int w, int h, std::string background)
    : QWidget(parent), background_(std::move(background)) {
    setFixedSize(w, h);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // With a background, paintEvent fills every pixel, so Qt need not clear underneath; without
    // one the widget must let the parent show through.
    setAttribute(Qt::WA_OpaquePaintEvent, !background_.empty());
}

void Canvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!background_.empty()) painter.fillRect(rect(), qcolor(background_));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    list_.paint(painter);
}

void Canvas::mouseMoveEvent(QMouseEvent* event) {
    pointer_at(event->position());
}

void Canvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) press_at(event->position());
}

void Canvas::leaveEvent(QEvent*) {
    pointer_gone();
}

void Canvas::pointer_at(QPointF p) {
    const auto top = list_.hit(p);
    // An item with an empty group maps to an empty hover, which leaves the current group just as
    // empty space does.
    hover(top ? list_[*top].group : std::string());
}

void Canvas::pointer_gone() {
    hover({});
}

void Canvas::press_at(QPointF p) {
    const auto top = list_.hit(p);
    if (!top) return;
    // The handler may redraw, which replaces the item it came from.
    auto click = list_[*top].on_click;
    if (click) click();
}

void Canvas::hover(const std::string& group) {
    if (group == hovered_) return;
    // hovered_ changes before any handler runs, so a handler that redraws and re-enters hover sees
    // the new group and does not repeat the transition.
    const std::string left = std::exchange(hovered_, group);
    if (!left.empty()) {
        // Only the first item of the group is asked for handlers; a group gone from the list after
        // a redraw runs no leave handler.
        if (const Item* item = list_.find(left); item && item->on_leave) {
            // Copied before the call: the handler may redraw, clearing the list and the
            // std::function stored in it.
            auto leave = item->on_leave;
            leave();
        }
    }
    if (!group.empty()) {
        if (const Item* item = list_.find(group); item && item->on_enter) {
            auto enter = item->on_enter;
            enter();
        }
    }
}

}  // namespace vel::ui
