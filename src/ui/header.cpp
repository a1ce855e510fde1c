/*
 * Builds the header's display list from its fields and rebuilds it whole on every change:
 * set_chip, set_link_text and the hover handlers of pills and link each update a field and call
 * redraw. redraw clears the list and adds, bottom to top, gradient bands, an outlined title,
 * subtitle, rules, chip, pills and link. The handlers change lit_pill_ or link_hover_, which
 * redraw reads to pick colours and the cursor. The chip's x is fixed once in the constructor from
 * the title's measured width.
 */
#include "ui/header.hpp"

#include <algorithm>
#include <cstdio>

#include "ui/fonts.hpp"
#include "ui/palette.hpp"
#include "ui/shapes.hpp"

namespace vel::ui {

namespace {

constexpr QPointF TITLE_AT{34, 44};
// Eight offsets of two units, four sides and four diagonals, place the dark copies that ring the
// gold title.
constexpr std::array<std::pair<int, int>, 8> OUTLINE_STEPS = {
    {{-2, 0}, {2, 0}, {0, -2}, {0, 2}, {-2, -2}, {2, 2}, {-2, 2}, {2, -2}}};

std::size_t code_points(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "v1.2" gives 4 and an
        // accented letter counts once.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

Header::Header(QWidget* parent, int width, Commands commands)
    : Canvas(parent, width, HEIGHT, std::string(C_PANEL)),
      width_(width),
      commands_(std::move(commands)) {
    const QRectF title = text_box(TITLE_AT, Anchor::w, TITLE, pick_font(30, "bold"));
    // A box that is not valid (zero width or height) leaves chip_x_ at its default of 300.
    if (title.isValid()) chip_x_ = title.right() + 18;
    redraw();
}

std::string Header::band_colour(int i) {
    // t runs from 0 at band 0 to 1 at band 39: band 0 is #f2dcba, and band 39 gives 221, 179, 132,
    // that is #ddb384.
    const double t = i / 39.0;
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<int>(242 - 21 * t),
                  static_cast<int>(220 - 41 * t), static_cast<int>(186 - 54 * t));
    return hex;
}

int Header::chip_width_for(std::size_t code_points) {
    // Nine units per character plus 28, never under 60: "v1.2" (4) gives 64, "v1" (2) gives 46,
    // raised to 60.
    return std::max(60, 9 * static_cast<int>(code_points) + 28);
}

int Header::chip_width() const {
    return chip_width_for(code_points(chip_text_));
}

std::array<double, 24> Header::_chip_pts(double x1, double y1, double x2, double y2, double r) {
    std::array<double, 24> out{};
    const auto points = rounded_points(x1, y1, x2, y2, r);
    // Flattens each point to x then y, so point i lands at indices 2i and 2i+1.
    for (std::size_t i = 0; i < points.size(); ++i) {
        out[2 * i] = points[i].x();
        out[2 * i + 1] = points[i].y();
    }
    return out;
}

void Header::set_chip(const std::string& ver) {
    if (ver.empty()) return;
    chip_text_ = "v" + ver;
    redraw();
}

void Header::set_link_text(std::string text) {
    link_text_ = std::move(text);
    redraw();
}

void Header::_pill(DisplayList& cv, double x, double y, double w, double h,
                   const std::string& label, const std::string& colour, std::function<void()> cmd,
                   bool lit, std::function<void(bool)> light) {
    // Both truncate h to whole units: h 34 gives a radius and half-height of 17, placing the dot
    // from y+13 to y+21.
    const int r = static_cast<int>(h) / 2;
    const int half = static_cast<int>(h) / 2;
    const std::string group = "pill:" + label;
    // Remembers where this pill's items start so only they receive its group and handlers.
    const std::size_t first = cv.size();
    round_rect(cv, x, y, x + w, y + h, r, lit ? PILL_LIT : PILL_FILL, colour, 2);
    cv.add(oval_item(QRectF(QPointF(x + 10, y + half - 4), QPointF(x + 18, y + half + 4)), colour));
    cv.add(
        text_item(QPointF(x + 28, y + half), Anchor::w, label, "#3a2f1e", pick_font(10, "bold")));
    for (std::size_t i = first; i < cv.size(); ++i) {
        Item& item = cv[i];
        item.group = group;
        item.on_click = cmd;
        // Entering or leaving calls light, which redraws and so replaces these very items; Canvas
        // copies each handler before calling it.
        item.on_enter = [light] { light(true); };
        item.on_leave = [light] { light(false); };
    }
}

void Header::redraw() {
    DisplayList& cv = list();
    cv.clear();
    for (int i = 0; i < BANDS; ++i) {
        // Each band is HEIGHT / BANDS = 2.6 units tall; dividing in double keeps the bands gapless
        // down to HEIGHT.
        cv.add(rect_item(QRectF(QPointF(0, i * HEIGHT / static_cast<double>(BANDS)),
                                QPointF(width_, (i + 1) * HEIGHT / static_cast<double>(BANDS))),
                         band_colour(i)));
    }
    const FontDesc title_font = pick_font(30, "bold");
    for (auto [dx, dy] : OUTLINE_STEPS)
        cv.add(text_item(TITLE_AT + QPointF(dx, dy), Anchor::w, TITLE, std::string(C_GOLDDK),
                         title_font));
    // The gold title goes last so it covers the eight outline copies.
    cv.add(text_item(TITLE_AT, Anchor::w, TITLE, std::string(C_GOLD), title_font));
    cv.add(text_item(QPointF(37, 74), Anchor::w, "Launcher", std::string(C_MUTED),
                     pick_font(11, "bold")));
    // Two rules at the foot: a 1-wide line at y 101 and a 2-wide one at 103, whose even width
    // draws unshifted across 102 to 104.
    cv.add(line_item(QLineF(0, 101, width_, 101), std::string(C_LINE), 1));
    cv.add(line_item(QLineF(0, 103, width_, 103), std::string(C_EDGE), 2));

    // The chip exists from the start but shows nothing until a version arrives.
    const int chip_w = chip_visible() ? chip_width() : 96;
    const auto pts = _chip_pts(chip_x_, 30, chip_x_ + chip_w, 56, 12);
    std::array<QPointF, 12> ring;
    // Turns the 24 numbers back into twelve points for smooth_ring.
    for (std::size_t i = 0; i < ring.size(); ++i) ring[i] = QPointF(pts[2 * i], pts[2 * i + 1]);
    Item chip_bg;
    chip_bg.shape = Shape::path;
    chip_bg.path = smooth_ring(ring);
    chip_bg.width = 2;
    if (chip_visible()) {
        chip_bg.fill = "#ffe9a8";
        chip_bg.outline = std::string(C_LINE);
    }
    chip_bg.group = "chip_bg";
    cv.add(std::move(chip_bg));
    Item chip_tx =
        text_item(QPointF(chip_x_ + 14, 43), Anchor::w, chip_text_,
                  chip_visible() ? "#5c3a12" : std::string(C_MUTED), pick_font(10, "bold"));
    chip_tx.group = "chip_tx";
    cv.add(std::move(chip_tx));

    // Makes a handler per label: entering lights that pill, and leaving clears lit_pill_ whichever
    // pill is lit.
    auto light = [this](const std::string& label) {
        return [this, label](bool on) {
            lit_pill_ = on ? label : std::string();
            redraw();
        };
    };
    // Discord starts 258 from the right edge and, at 100 wide, ends 10 before Facebook, which ends
    // 36 from the edge.
    _pill(cv, width_ - 258, 32, 100, 34, "Discord", "#5865F2", commands_.discord,
          lit_pill_ == "Discord", light("Discord"));
    _pill(cv, width_ - 148, 32, 112, 34, "Facebook", "#1877F2", commands_.facebook,
          lit_pill_ == "Facebook", light("Facebook"));

    // Anchor e right-aligns the link 36 from the right edge, level with the end of the Facebook
    // pill.
    Item link = text_item(QPointF(width_ - 36, 80), Anchor::e, link_text_,
                          std::string(link_hover_ ? C_RED : C_BLUE), pick_font(10, "bold"));
    link.group = "link";
    link.on_click = commands_.toggle_view;
    link.on_enter = [this] {
        link_hover_ = true;
        redraw();
    };
    link.on_leave = [this] {
        link_hover_ = false;
        redraw();
    };
    cv.add(std::move(link));

    // Every hover change passes through redraw, so setting the cursor here keeps it in step with
    // lit_pill_ and link_hover_.
    setCursor(link_hover_ || !lit_pill_.empty() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

}  // namespace vel::ui
