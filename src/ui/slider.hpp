// The news card's image slider: slides with a caption strip, dots to pick one, and a rotation
// timer. Drawn from its fields into a display list like the other drawn controls; tests read
// that list. GUI thread only; the images arrive already read and scaled (slide_image.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <QImage>

#include "ui/canvas.hpp"

class QTimer;

namespace vel::ui {

// One slide as the slider keeps it: its image in the form it is drawn, title and text.
struct SlideItem {
    QImage image;
    std::string title;
    std::string text;
};

class Slider : public Canvas {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{6000};
    static constexpr int STRIP = 62;  // height of the caption strip at the bottom

    Slider(QWidget* parent, int w, int h, std::chrono::milliseconds interval = DEFAULT_INTERVAL);

    // Replaces the slides whole (slides without an image are left out), shows the first and
    // restarts the rotation. Returns the number of slides kept.
    std::size_t load(std::vector<SlideItem> slides);
    // Shows slide `i` (modulo their number) and restarts the rotation; nothing without slides.
    void show(std::size_t i);
    using QWidget::show;  // the widget's own show() stays available
    void next();
    // Halts the rotation until the next show, _schedule or load.
    void stop();
    // Restarts the rotation timer from a full interval (two slides or more).
    void _schedule();

    // Fields, read by tests.
    const int w, h;
    const std::chrono::milliseconds interval;
    const std::vector<SlideItem>& slides() const { return items_; }  // in feed order
    std::size_t index() const { return index_; }
    bool rotating() const;  // a rotation timer is pending
    // Positions of the dots in the display list, last slide's first (the drawing order).
    const std::vector<std::size_t>& _dots() const { return dots_; }
    const QImage& _img_ref() const { return img_ref_; }

  private:
    void _draw();
    void _tick();

    std::vector<SlideItem> items_;
    std::size_t index_ = 0;
    QTimer* job_;
    std::vector<std::size_t> dots_;
    QImage img_ref_;
};

}  // namespace vel::ui
