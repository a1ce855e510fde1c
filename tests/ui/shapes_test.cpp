/*
 * Checks the rounded-rectangle helpers: clamp_radius, the path from round_rect_path, and
 * round_rect adding an item to a display list. pieces_of turns a QPainterPath back into moves,
 * lines and quadratic curves, recovering each quadratic control point from the cubic Qt stores.
 * show prints those pieces as text, so a mismatch shows the whole path. Expected paths are built
 * from clamp_radius, so the path test also relies on the clamping test.
 */
#include "ui/shapes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vel::ui {
namespace {

// A path as its pieces: straight lines to a point, or quadratic curves with their control.
struct Piece {
    char kind;  // 'M' move, 'L' line, 'Q' quadratic curve
    // control is used only for 'Q'; end is where the piece finishes.
    QPointF control, end;
};

std::vector<Piece> pieces_of(const QPainterPath& path) {
    std::vector<Piece> out;
    // at tracks the current point, because a cubic's elements hold only its handles and end, not
    // its start.
    QPointF at;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            at = e;
            out.push_back({'M', {}, at});
        } else if (e.isLineTo()) {
            at = e;
            out.push_back({'L', {}, at});
        } else if (e.isCurveTo()) {
            // Stored as a cubic; the quadratic's control is 3/2 of the way to the first handle.
            const QPointF c1 = e;
            const QPointF end = path.elementAt(i + 2);
            // For example, a quadratic from (0,0) with control (10,0) is stored with its first
            // handle at (6.667,0), and 6.667 × 1.5 gives back 10.
            out.push_back({'Q', at + (c1 - at) * 1.5, end});
            at = end;
            // Elements i+1 and i+2 are the second handle and the end; skipping them keeps the loop
            // on the next piece.
            i += 2;
        }
    }
    // The closing line back to the start adds nothing to the shape.
    if (out.size() > 1 && out.back().kind == 'L' && out.back().end == out.front().end)
        out.pop_back();
    return out;
}

std::string show(const std::vector<Piece>& pieces) {
    std::string s;
    for (const Piece& p : pieces) {
        s += p.kind;
        if (p.kind == 'Q')
            s += "(" + std::to_string(p.control.x()) + "," + std::to_string(p.control.y()) + ")";
        // std::to_string prints six decimals, so comparing the strings ignores differences below
        // that.
        s += std::to_string(p.end.x()) + "," + std::to_string(p.end.y()) + " ";
    }
    return s;
}

// The radius is the smaller of the floored half-width, the floored half-height and r. For example,
// 7.5 by 7 gives halves 3.75 and 3.5, floored to 3. Width 10.4 and height 9.9 give 5 and 4, so 4.
// Reversed corners and a negative radius give 0.
TEST(RoundRect, RadiusIsClampedToTheFlooredHalves) {
    struct Case {
        double x1, y1, x2, y2, r, want;
    };
    const std::vector<Case> cases = {
        {0, 0, 20, 10, 10, 5},      {0, 0, 20, 10, 0, 0},    {10, 0, 0, 10, 10, 0},
        {0, 10, 10, 0, 10, 0},      {0, 0, 782, 7, 3, 3},    {0, 0, 7.5, 7, 10, 3},
        {0.5, 0, 10.9, 9.9, 10, 4}, {2, 2, 188, 44, 10, 10}, {0, 0, 20, 10, -4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clamp_radius(c.x1, c.y1, c.x2, c.y2, c.r), c.want)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " r " << c.r;
}

// Each corner is a quadratic whose control is the corner itself, starting and ending h from it,
// where h is half the clamped radius. The first case has h 5, so the path starts at (7,2). The
// path runs along the top, then down the right side, along the bottom and up the left side.
TEST(RoundRect, StraightEdgesAndQuadraticCornersReachingHalfTheRadius) {
    struct Case {
        double x1, y1, x2, y2, r;
    };
    // The last two: radius clamped to 5, and a bar 7 high whose corners end 1.5 from each corner.
    const std::vector<Case> cases = {
        {2, 2, 188, 44, 10}, {6, 5, 184, 21, 6}, {0, 0, 20, 10, 10}, {0, 0, 782, 7, 3}};
    for (const Case& c : cases) {
        const double h = clamp_radius(c.x1, c.y1, c.x2, c.y2, c.r) / 2;
        const std::vector<Piece> want = {
            {'M', {}, {c.x1 + h, c.y1}},           {'L', {}, {c.x2 - h, c.y1}},
            {'Q', {c.x2, c.y1}, {c.x2, c.y1 + h}}, {'L', {}, {c.x2, c.y2 - h}},
            {'Q', {c.x2, c.y2}, {c.x2 - h, c.y2}}, {'L', {}, {c.x1 + h, c.y2}},
            {'Q', {c.x1, c.y2}, {c.x1, c.y2 - h}}, {'L', {}, {c.x1, c.y1 + h}},
            {'Q', {c.x1, c.y1}, {c.x1 + h, c.y1}},
        };
        EXPECT_EQ(show(pieces_of(round_rect_path(c.x1, c.y1, c.x2, c.y2, c.r))), show(want))
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " r " << c.r;
    }
}

TEST(RoundRect, ZeroRadiusAndReversedCornersGiveSharpRectangles) {
    for (auto [x1, y1, x2, y2, r] : std::vector<std::array<double, 5>>{
             {0, 0, 20, 10, 0}, {10, 0, 0, 10, 10}, {0, 10, 10, 0, 4}}) {
        // Neither a zero radius nor reversed corners may produce any curve.
        const auto pieces = pieces_of(round_rect_path(x1, y1, x2, y2, r));
        for (const Piece& p : pieces) EXPECT_NE(p.kind, 'Q') << show(pieces);
        const QRectF box = round_rect_path(x1, y1, x2, y2, r).boundingRect();
        // The bounding box must equal the normalized rectangle, whichever way round the corners
        // were given.
        EXPECT_EQ(box, QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized());
    }
}

TEST(RoundRect, AddsOneItemWithItsColours) {
    DisplayList list;
    // round_rect returns the index of the item it adds, so the second call gives 1.
    EXPECT_EQ(round_rect(list, 0, 0, 20, 10, 10, "#ffffff", "#000000", 2), 0u);
    EXPECT_EQ(round_rect(list, 0, 0, 20, 10), 1u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].fill, "#ffffff");
    EXPECT_EQ(list[0].outline, "#000000");
    EXPECT_EQ(list[0].width, 2);
    // Left out, the colours default to empty fill and outline.
    EXPECT_TRUE(list[1].fill.empty());
    EXPECT_TRUE(list[1].outline.empty());
}

}  // namespace
}  // namespace vel::ui
