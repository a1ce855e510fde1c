/*
 * Shows one slide at a time from a display list and rotates them with a single-shot timer. load
 * and show set the index, redraw and re-arm the timer, whose timeout calls next. Each dot carries
 * a click callback that calls show.
 */
#include "ui/slider.hpp"

#include <utility>

#include <QTimer>

#include "ui/fonts.hpp"
#include "ui/palette.hpp"

namespace vel::ui {

namespace {

constexpr const char* STRIP_FILL = "#12100c";
constexpr const char* GOLD = "#ffd93b";
constexpr const char* TITLE_COLOUR = "#ffe9a8";
constexpr const char* TEXT_COLOUR = "#f0e6d2";
constexpr const char* DOT_IDLE = "#8d7a5a";
constexpr int DOT = 7;        // dot diameter
constexpr int DOT_STEP = 14;  // from one dot to the next

}  // namespace

Slider::Slider(QWidget* parent, int w, int h, std::chrono::milliseconds interval)
    : Canvas(parent, w, h, std::string(C_CARD)),
      w(w),
      h(h),
      interval(interval),
      job_(new QTimer(this)) {
    // Single-shot because every show re-arms the timer, so a picked slide always gets a full
    // interval.
    job_->setSingleShot(true);
    QObject::connect(job_, &QTimer::timeout, this, [this] { _tick(); });
}

bool Slider::rotating() const {
    return job_->isActive();
}

std::size_t Slider::load(std::vector<SlideItem> slides) {
    std::vector<SlideItem> kept;
    for (auto& slide : slides) {
        if (!slide.image.isNull()) kept.push_back(std::move(slide));
    }
    items_ = std::move(kept);
    index_ = 0;
    _draw();
    _schedule();
    return items_.size();
}

void Slider::show(std::size_t i) {
    if (items_.empty()) return;
    index_ = i % items_.size();
    _draw();
    _schedule();
}

void Slider::next() {
    show(index_ + 1);
}

void Slider::_tick() {
    next();
}

void Slider::stop() {
    job_->stop();
}

void Slider::_schedule() {
    job_->stop();
    // With one slide nothing rotates, and with none the timer stays stopped.
    if (items_.size() >= 2) job_->start(interval);
}

void Slider::_draw() {
    DisplayList& l = list();
    l.clear();
    dots_.clear();
    // Cleared first so an empty slider keeps no reference to the previous image.
    img_ref_ = QImage();
    if (items_.empty()) {
        update();
        return;
    }
    const SlideItem& slide = items_[index_ % items_.size()];
    img_ref_ = slide.image;
    l.add(image_item(QPointF(0, 0), slide.image));
    // The caption strip covers the bottom STRIP pixels of the image, and the gold line marks its
    // top edge.
    l.add(rect_item(QRectF(0, h - STRIP, w, STRIP), STRIP_FILL));
    l.add(line_item(QLineF(0, h - STRIP, w, h - STRIP), GOLD));
    if (!slide.title.empty())
        l.add(text_item(QPointF(18, h - 40), Anchor::w, slide.title, TITLE_COLOUR,
                        pick_font(13, "bold")));
    if (!slide.text.empty())
        l.add(text_item(QPointF(18, h - 18), Anchor::w, slide.text, TEXT_COLOUR, pick_font(10)));
    if (items_.size() >= 2) {
        int x = w - 18;
        // Dots are laid right to left starting from the last slide. With 3 slides and w=400,
        // slides 2, 1 and 0 get x = 382, 368 and 354.
        for (std::size_t i = items_.size(); i-- > 0;) {
            Item dot = oval_item(QRectF(x - 9, h - 36, DOT, DOT), i == index_ ? GOLD : DOT_IDLE);
            // A click goes through show, so it also restarts the rotation.
            dot.on_click = [this, i] { show(i); };
            dots_.push_back(l.add(std::move(dot)));
            x -= DOT_STEP;
        }
    }
    update();
}

}  // namespace vel::ui
