// The window's drawn header: gradient, outlined title, subtitle, rules, version chip, the two
// link pills and the view link. Its state lives in a few fields; any change redraws it whole.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "ui/canvas.hpp"

namespace vel::ui {

class Header : public Canvas {
  public:
    static constexpr int HEIGHT = 104;
    static constexpr int BANDS = 40;
    static constexpr const char* TITLE = "Vellmora";
    static constexpr const char* PILL_FILL = "#fdf3e2";
    static constexpr const char* PILL_LIT = "#fffaf0";

    struct Commands {
        std::function<void()> toggle_view, discord, facebook;
    };

    Header(QWidget* parent, int width, Commands commands);

    // Shows "v{ver}" in the chip; an empty version changes nothing.
    void set_chip(const std::string& ver);
    // The view link's text ("catatan perubahan »" or "« kabar terbaru").
    void set_link_text(std::string text);

    double chip_x() const { return chip_x_; }
    bool chip_visible() const { return !chip_text_.empty(); }
    const std::string& chip_text() const { return chip_text_; }
    int chip_width() const;
    const std::string& link_text() const { return link_text_; }
    bool link_hover() const { return link_hover_; }
    // The label of the pill under the pointer, or "".
    const std::string& lit_pill() const { return lit_pill_; }

    // Band i of the gradient as "#rrggbb".
    static std::string band_colour(int i);
    // The chip's width for a text of `code_points` characters.
    static int chip_width_for(std::size_t code_points);
    // The twelve control points of a rounded rectangle (no limit on r), as 24 numbers.
    static std::array<double, 24> _chip_pts(double x1, double y1, double x2, double y2, double r);
    // One link pill: body, dot and label sharing the group "pill:{label}" and its handlers.
    static void _pill(DisplayList& cv, double x, double y, double w, double h,
                      const std::string& label, const std::string& colour,
                      std::function<void()> cmd, bool lit, std::function<void(bool)> light);

  private:
    void redraw();

    int width_;
    Commands commands_;
    double chip_x_ = 300;
    std::string chip_text_;  // "" until the first version
    std::string link_text_ = "catatan perubahan \u00bb";
    bool link_hover_ = false;
    std::string lit_pill_;
};

}  // namespace vel::ui
