/*
 * Implements item geometry, hit-testing, painting and the builders that fill an Item for each
 * shape. Text boxes come from font metrics and serve both bounds and painting, so a text is drawn
 * where it is hit-tested. Hit tests run from the top of the list down and return the first match,
 * while painting runs from the bottom up, so later items cover earlier ones. Paths, rects and
 * ovals share one outline path for painting, bounds and hits.
 */
#include "ui/display_list.hpp"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPathStroker>

#include "ui/palette.hpp"

namespace vel::ui {

QRectF text_box(QPointF at, Anchor anchor, const std::string& text, const FontDesc& font) {
    QFontMetricsF metrics(qfont(font));
    const double w = metrics.horizontalAdvance(QString::fromStdString(text));
    const double h = metrics.height();
    // Centre by default: for a 40-wide text at x 100, center gives left 80, w gives 100 and e
    // gives 60; the box is always vertically centred on at.y.
    double left = at.x() - w / 2;
    if (anchor == Anchor::w) left = at.x();
    if (anchor == Anchor::e) left = at.x() - w;
    return {left, at.y() - h / 2, w, h};
}

namespace {

QPen pen_of(const Item& item) {
    // An empty outline colour means no stroke at all.
    if (item.outline.empty()) return Qt::NoPen;
    QPen pen(qcolor(item.outline));
    pen.setWidthF(item.width);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

QBrush brush_of(const Item& item) {
    if (item.fill.empty()) return Qt::NoBrush;
    return QBrush(qcolor(item.fill));
}

// Coordinates name pixel edges for fills, but a line of odd width centred on a whole coordinate
// would straddle two pixel rows and blur: such lines are drawn on the pixel row or column that
// starts at the coordinate, as X11 draws them.
QPointF stroke_offset(double width) {
    // The width is rounded first: 1.0 and 2.6 (rounded to 3) shift by half a pixel, 2.0 does not.
    const bool odd = std::lround(width) % 2 == 1;
    return odd ? QPointF(0.5, 0.5) : QPointF(0, 0);
}

QPainterPath outline_path(const Item& item) {
    QPainterPath path;
    switch (item.shape) {
        case Shape::path:
            path = item.path;
            break;
        case Shape::rect:
            path.addRect(item.box);
            break;
        case Shape::oval:
            path.addEllipse(item.box);
            break;
        // Line, text and image have no outline path here and get an empty one.
        default:
            break;
    }
    return path;
}

}  // namespace

QRectF Item::bounds() const {
    switch (shape) {
        case Shape::text:
            return text_box(at, anchor, text, font);
        case Shape::line:
            // Normalised so a line drawn leftward or upward still gives a positive width and
            // height; a horizontal line's box has zero height.
            return QRectF(line.p1(), line.p2()).normalized();
        case Shape::image:
            return box;
        default:
            return outline_path(*this).boundingRect();
    }
}

bool Item::contains(QPointF p) const {
    switch (shape) {
        case Shape::text:
        case Shape::image:
            return bounds().contains(p);
        case Shape::line: {
            QPainterPath path(line.p1());
            path.lineTo(line.p2());
            QPainterPathStroker stroker;
            // At least one unit wide, so a hairline stays hittable.
            stroker.setWidth(std::max(1.0, width));
            return stroker.createStroke(path).contains(p);
        }
        default: {
            const QPainterPath path = outline_path(*this);
            // The interior counts whether or not the item is filled, so an unfilled rect still
            // catches clicks inside it.
            if (path.contains(p)) return true;
            if (outline.empty()) return false;
            QPainterPathStroker stroker;
            // The stroke counts only when an outline is drawn; half its width lies outside the
            // shape, and the half-pixel shift used when painting is ignored here.
            stroker.setWidth(width);
            return stroker.createStroke(path).contains(p);
        }
    }
}

std::size_t DisplayList::add(Item item) {
    items_.push_back(std::move(item));
    return items_.size() - 1;
}

std::optional<std::size_t> DisplayList::hit(QPointF p) const {
    // Walks down from the top so the last-added item under the point wins; the i-- > 0 form stops
    // after index 0 without unsigned wrap.
    for (std::size_t i = items_.size(); i-- > 0;)
        if (items_[i].contains(p)) return i;
    return std::nullopt;
}

const Item* DisplayList::find(const std::string& group) const {
    // Returns the lowest item of the group, the one whose handlers Canvas::hover runs.
    for (const Item& item : items_)
        if (item.group == group) return &item;
    return nullptr;
}

std::vector<const Item*> DisplayList::of_shape(Shape shape) const {
    std::vector<const Item*> out;
    for (const Item& item : items_)
        if (item.shape == shape) out.push_back(&item);
    return out;
}

void DisplayList::paint(QPainter& painter) const {
    for (const Item& item : items_) {
        // save and restore keep one item's pen, brush and font from leaking into the next.
        painter.save();
        switch (item.shape) {
            case Shape::text: {
                const QFont font = qfont(item.font);
                QFontMetricsF metrics(font);
                const QRectF box = text_box(item.at, item.anchor, item.text, item.font);
                painter.setFont(font);
                // A text's colour is kept in fill.
                painter.setPen(qcolor(item.fill));
                // drawText takes the baseline, so the box top plus the ascent puts the glyphs
                // inside the same box used for hits.
                painter.drawText(QPointF(box.left(), box.top() + metrics.ascent()),
                                 QString::fromStdString(item.text));
                break;
            }
            case Shape::line: {
                QPen pen(qcolor(item.fill));
                pen.setWidthF(item.width);
                // Flat caps end the line exactly at its endpoints, the two points its bounds come
                // from.
                pen.setCapStyle(Qt::FlatCap);
                painter.setPen(pen);
                painter.drawLine(item.line.translated(stroke_offset(item.width)));
                break;
            }
            case Shape::image:
                // Drawn at its natural size from the box's top-left; the box's size serves only
                // bounds and hits.
                painter.drawImage(item.box.topLeft(), item.image);
                break;
            default: {
                const QPainterPath path = outline_path(item);
                // Fill first, then stroke the shifted path over it so the outline sits on top;
                // with NoBrush the fill draws nothing.
                painter.fillPath(path, brush_of(item));
                if (!item.outline.empty()) {
                    painter.setPen(pen_of(item));
                    painter.setBrush(Qt::NoBrush);
                    painter.drawPath(path.translated(stroke_offset(item.width)));
                }
                break;
            }
        }
        painter.restore();
    }
}

Item rect_item(QRectF box, std::string fill, std::string outline, double width) {
    Item item;
    item.shape = Shape::rect;
    item.box = box;
    item.fill = std::move(fill);
    item.outline = std::move(outline);
    item.width = width;
    return item;
}

Item oval_item(QRectF box, std::string fill, std::string outline, double width) {
    // Same fields as a rect; only the shape changes.
    Item item = rect_item(box, std::move(fill), std::move(outline), width);
    item.shape = Shape::oval;
    return item;
}

Item line_item(QLineF line, std::string colour, double width) {
    Item item;
    item.shape = Shape::line;
    item.line = line;
    // A line's colour goes in fill, which paint reads for lines.
    item.fill = std::move(colour);
    item.width = width;
    return item;
}

Item text_item(QPointF at, Anchor anchor, std::string text, std::string colour, FontDesc font) {
    Item item;
    item.shape = Shape::text;
    item.at = at;
    item.anchor = anchor;
    item.text = std::move(text);
    item.fill = std::move(colour);
    item.font = std::move(font);
    return item;
}

Item image_item(QPointF top_left, QImage image) {
    Item item;
    item.shape = Shape::image;
    // The box takes the image's pixel size, so hits cover what is drawn.
    item.box = QRectF(top_left, QSizeF(image.size()));
    item.image = std::move(image);
    return item;
}

}  // namespace vel::ui
