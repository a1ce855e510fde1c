// A thin rounded progress bar drawn from its fields: a track, and either a determinate fill or
// an indeterminate stripe that moves on a 16 ms single-shot frame timer.
#pragma once

#include <optional>
#include <string>

#include <QTimer>

#include "ui/canvas.hpp"
#include "ui/palette.hpp"

namespace vel::ui {

class Bar : public Canvas {
  public:
    static constexpr int FRAME_MS = 16;
    static constexpr double PHASE_STEP = 0.018;
    static constexpr const char* TRACK = "#f3e6cf";

    Bar(QWidget* parent, int w = 560, int h = 8, std::string colour = std::string(C_GREEN));

    // Stops the animation, stores the fraction clamped to 0..1 (nothing counts as 0), draws.
    void set(std::optional<double> value);
    // Starts the indeterminate animation; does nothing while it runs.
    void start();
    // Ends the animation without drawing: the last frame stays until the next set().
    void stop();

    // One frame: the phase moves on, the bar is drawn, the next frame is armed.
    void _tick();

    double value() const { return value_; }
    bool indet() const { return indet_; }
    double phase() const { return phase_; }
    bool frame_pending() const { return job_.isActive(); }
    const std::string& colour() const { return colour_; }

  private:
    void redraw();

    int w_, h_;
    std::string colour_;
    double value_ = 0.0;
    bool indet_ = false;
    double phase_ = 0.0;  // never reset: a new animation goes on where the last one stopped
    QTimer job_;
};

}  // namespace vel::ui
