// What a drawn control shows, as data: an ordered list of items (shapes, text, images) with
// their geometry, colours, font and mouse handlers. Controls derive the list from their fields,
// paint it and hit-test it; tests read it instead of pixels.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QLineF>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include "ui/fonts.hpp"

class QPainter;

namespace vel::ui {

enum class Shape { path, rect, oval, line, text, image };

// Where a text's anchor point lies on its box: the middle, the middle of the left edge ("w"),
// the middle of the right edge ("e").
enum class Anchor { center, w, e };

struct Item {
    Shape shape = Shape::rect;
    QPainterPath path;  // path
    QRectF box;         // rect, oval; image: its place
    QLineF line;        // line
    QPointF at;         // text: the anchor point
    Anchor anchor = Anchor::center;
    std::string text;
    FontDesc font;
    QImage image;
    std::string fill;     // "#rrggbb"; empty: not filled (for text: its colour)
    std::string outline;  // "#rrggbb"; empty: no outline
    double width = 1.0;   // outline or line width
    // Items with the same group share their handlers: the pointer moving between them neither
    // leaves nor enters. An empty group takes no part in hover.
    std::string group;
    std::function<void()> on_click;  // first mouse button pressed
    std::function<void()> on_enter;
    std::function<void()> on_leave;

    // The area the item covers (text: its box from the font's metrics).
    QRectF bounds() const;
    bool contains(QPointF p) const;
};

class DisplayList {
  public:
    // Adds an item on top; returns its position (z-order, 0 lowest).
    std::size_t add(Item item);
    void clear() { items_.clear(); }

    const std::vector<Item>& items() const { return items_; }
    std::vector<Item>& items() { return items_; }
    std::size_t size() const { return items_.size(); }
    const Item& operator[](std::size_t i) const { return items_[i]; }
    Item& operator[](std::size_t i) { return items_[i]; }

    // The topmost item under `p`, if any.
    std::optional<std::size_t> hit(QPointF p) const;
    // The first item of `group`, if any.
    const Item* find(const std::string& group) const;
    // Every item of a shape, in z-order.
    std::vector<const Item*> of_shape(Shape shape) const;

    void paint(QPainter& painter) const;

  private:
    std::vector<Item> items_;
};

// Item builders, named after what they draw.
Item rect_item(QRectF box, std::string fill, std::string outline = {}, double width = 1.0);
Item oval_item(QRectF box, std::string fill, std::string outline = {}, double width = 1.0);
Item line_item(QLineF line, std::string colour, double width = 1.0);
Item text_item(QPointF at, Anchor anchor, std::string text, std::string colour, FontDesc font);
Item image_item(QPointF top_left, QImage image);

// The box of a text drawn at `at` with `anchor` in `font`.
QRectF text_box(QPointF at, Anchor anchor, const std::string& text, const FontDesc& font);

}  // namespace vel::ui
