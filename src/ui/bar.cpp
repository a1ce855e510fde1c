/*
 * Draws a progress bar into the canvas's display list. set() shows a fixed fraction. start() runs
 * a moving stripe: each _tick advances phase_, redraws and rearms the single-shot timer, and it
 * stops once stop() clears indet_.
 */
#include "ui/bar.hpp"

#include <algorithm>
#include <cmath>

#include "ui/shapes.hpp"

namespace vel::ui {

Bar::Bar(QWidget* parent, int w, int h, std::string colour)
    : Canvas(parent, w, h, background_of(parent)), w_(w), h_(h), colour_(std::move(colour)) {
    job_.setSingleShot(true);
    job_.setInterval(FRAME_MS);
    QObject::connect(&job_, &QTimer::timeout, this, [this] { _tick(); });
    redraw();
}

void Bar::set(std::optional<double> value) {
    stop();
    value_ = std::clamp(value.value_or(0.0), 0.0, 1.0);
    // std::clamp passes NaN through unchanged, so it is caught here.
    if (std::isnan(value_)) value_ = 0.0;
    redraw();
}

void Bar::start() {
    if (indet_) return;
    indet_ = true;
    _tick();
}

void Bar::stop() {
    indet_ = false;
    job_.stop();
}

void Bar::_tick() {
    if (!indet_) return;
    phase_ += PHASE_STEP;
    redraw();
    job_.start();
}

void Bar::redraw() {
    DisplayList& items = list();
    items.clear();
    const double r = h_ / 2;
    round_rect(items, 0, 0, w_, h_, r, TRACK, std::string(C_LINE), 1);
    if (indet_) {
        const double span = 0.28 * w_;
        // The stripe sweeps from fully left to fully right: with w_ 560, span is 156.8, and phase
        // 0.5 puts x at 201.6.
        const double x = (phase_ - std::floor(phase_)) * (w_ + span) - span;
        const double a = std::max(0.0, x);
        const double b = std::min(static_cast<double>(w_), x + span);
        if (b - a > 2) round_rect(items, a, 0, b, h_, r, colour_);
    } else if (value_ > 0) {
        // A small fraction still draws at least a round dot as wide as the bar is high.
        const double b = std::max(static_cast<double>(h_), w_ * std::min(1.0, value_));
        round_rect(items, 0, 0, b, h_, r, colour_);
    }
    update();
}

}  // namespace vel::ui
