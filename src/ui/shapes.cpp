/*
 * Builds rounded rectangles as closed quadratic paths. The radius is clamped, twelve control
 * points are placed around the box, and smooth_ring joins the midpoints of neighbouring points
 * with lines or quadratic curves. round_rect stores that path as a path item in a display list.
 */
#include "ui/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vel::ui {

double clamp_radius(double x1, double y1, double x2, double y2, double r) {
    // The halves are floored, so a 9-wide box limits r to 4. A reversed box gives a negative half,
    // and the max clamps the result to 0.
    const double half_w = std::floor((x2 - x1) / 2);
    const double half_h = std::floor((y2 - y1) / 2);
    return std::max(0.0, std::min({r, half_w, half_h}));
}

std::array<QPointF, 12> rounded_points(double x1, double y1, double x2, double y2, double r) {
    return {{{x1 + r, y1},
             {x2 - r, y1},
             {x2, y1},
             {x2, y1 + r},
             {x2, y2 - r},
             {x2, y2},
             {x2 - r, y2},
             {x1 + r, y2},
             {x1, y2},
             {x1, y2 - r},
             {x1, y1 + r},
             {x1, y1}}};
}

namespace {

QPointF mid(QPointF a, QPointF b) {
    return (a + b) / 2;
}

// Whether `p` lies on the straight line from `a` to `b` (then its curve is a straight line).
bool on_line(QPointF a, QPointF p, QPointF b) {
    const double cross = (p.x() - a.x()) * (b.y() - a.y()) - (p.y() - a.y()) * (b.x() - a.x());
    // A cross product of zero means the three points are collinear; the tolerance absorbs rounding
    // error.
    return std::abs(cross) < 1e-9;
}

}  // namespace

QPainterPath smooth_ring(std::span<const QPointF> points) {
    QPainterPath path;
    const std::size_t n = points.size();
    if (n < 2) return path;
    struct Piece {
        bool curve;
        QPointF control, end;
    };
    std::vector<Piece> pieces;
    // The ring starts at the midpoint of the last and first points, which is also where the last
    // piece ends, so the closing piece meets the start exactly.
    QPointF at = mid(points[n - 1], points[0]);
    const QPointF start = at;
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF prev = points[(i + n - 1) % n];
        const QPointF p = points[i];
        const QPointF next = points[(i + 1) % n];
        const QPointF end = mid(p, next);
        // A point with no real corner gives a straight piece. With r=0 each box corner equals its
        // neighbours, so the box comes out with sharp corners.
        if (p == prev || p == next || on_line(prev, p, next)) {
            // A piece that would end where it starts adds nothing.
            if (end == at) continue;
            // A straight piece that goes on in the same direction extends the last one.
            if (!pieces.empty() && !pieces.back().curve) {
                const QPointF from = pieces.size() > 1 ? pieces[pieces.size() - 2].end : start;
                // This keeps each side as one line: the two collinear straight pieces that the
                // points along an edge produce are merged.
                if (on_line(from, at, end)) {
                    pieces.back().end = end;
                    at = end;
                    continue;
                }
            }
            pieces.push_back({false, {}, end});
        } else {
            // For the corner (x2,y1) with r=10, the curve bends from (x2-5,y1) to (x2,y1+5) around
            // that point.
            pieces.push_back({true, p, end});
        }
        at = end;
    }
    path.moveTo(start);
    for (const Piece& piece : pieces) {
        if (piece.curve)
            path.quadTo(piece.control, piece.end);
        else
            path.lineTo(piece.end);
    }
    path.closeSubpath();
    return path;
}

QPainterPath round_rect_path(double x1, double y1, double x2, double y2, double r) {
    const auto points = rounded_points(x1, y1, x2, y2, clamp_radius(x1, y1, x2, y2, r));
    return smooth_ring(points);
}

std::size_t round_rect(DisplayList& list, double x1, double y1, double x2, double y2, double r,
                       std::string fill, std::string outline, double width) {
    Item item;
    item.shape = Shape::path;
    item.path = round_rect_path(x1, y1, x2, y2, r);
    item.fill = std::move(fill);
    item.outline = std::move(outline);
    item.width = width;
    return list.add(std::move(item));
}

}  // namespace vel::ui
