/*
 * Event-loop waiting and settling, the quiet window options and a display-list text reader used by
 * the window tests.
 */
#include "ui_support.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace vel::test {

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // done is checked before the deadline, so a condition that already holds returns true at once,
    // even with a zero limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Each pass runs events for at most 10 ms, then sleeps 1 ms so that a poll loop with no
        // work does not spin.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void settle() {
    // Three passes give events posted while handling earlier events a chance to run too.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

ui::LauncherOptions quiet_options(const std::filesystem::path& here,
                                  std::shared_ptr<std::vector<RecordedBox>> boxes) {
    ui::LauncherOptions options;
    options.here = here;
    // Hour-long delays keep the automatic slide load and check from starting during a test.
    options.timings.first_slides = std::chrono::hours(1);
    options.timings.first_check = std::chrono::hours(1);
    // Without a vector, message boxes keep the default behaviour given by LauncherOptions.
    if (boxes) {
        // The lambda holds the shared_ptr, so the recorded boxes stay alive as long as the options
        // or the window keep the callback.
        options.message_box = [boxes](ui::BoxKind kind, const std::string& title,
                                      const std::string& text) {
            boxes->push_back({kind, title, text});
        };
    }
    return options;
}

WindowFixture::WindowFixture() {
    // home and boxes are members, so they are already built when the constructor body runs and the
    // window can use them.
    app = std::make_unique<ui::LauncherApp>(quiet_options(home.path(), boxes));
}

std::vector<std::string> texts_of(const ui::DisplayList& list) {
    std::vector<std::string> out;
    for (const ui::Item* item : list.of_shape(ui::Shape::text)) out.push_back(item->text);
    return out;
}

}  // namespace vel::test
