// Rounded rectangles: twelve control points smoothed as a closed quadratic spline, which gives
// straight edges and a quadratic corner that reaches half the radius along each edge.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include <QPainterPath>
#include <QPointF>

#include "ui/display_list.hpp"

namespace vel::ui {

// r limited to half the width and half the height (halves floored); 0 for a reversed box.
double clamp_radius(double x1, double y1, double x2, double y2, double r);

// The twelve control points, without any limit on r:
// (x1+r,y1) (x2-r,y1) (x2,y1) (x2,y1+r) (x2,y2-r) (x2,y2) (x2-r,y2) (x1+r,y2) (x1,y2) (x1,y2-r)
// (x1,y1+r) (x1,y1).
std::array<QPointF, 12> rounded_points(double x1, double y1, double x2, double y2, double r);

// A closed ring smoothed as a quadratic spline: each point is the control point of a curve
// between the midpoints of its two sides; a point that coincides with a neighbour, or lies on
// the line between them, gives straight lines.
QPainterPath smooth_ring(std::span<const QPointF> points);

// The smoothed rounded rectangle with r clamped.
QPainterPath round_rect_path(double x1, double y1, double x2, double y2, double r);

// Adds the rounded rectangle to `list` (empty colours: no fill, no outline, the outline centred
// on the edge) and returns the new item's position.
std::size_t round_rect(DisplayList& list, double x1, double y1, double x2, double y2, double r = 10,
                       std::string fill = {}, std::string outline = {}, double width = 1.0);

}  // namespace vel::ui
