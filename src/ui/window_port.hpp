// The handle that worker threads hold instead of the window: say, log and set_status from any
// thread, and posting a call to the window's thread. Copies share one queue; once the window is
// gone every call through the handle is dropped quietly.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/run/log.hpp"
#include "ui/post_queue.hpp"

namespace vel::ui {

class LauncherApp;

class WindowPort {
  public:
    WindowPort() = default;
    explicit WindowPort(std::shared_ptr<PostQueue> queue) : queue_(std::move(queue)) {}

    // Runs `call` on the window's thread after every earlier post (and no sooner than `delay`).
    // False when the window is gone.
    bool post(std::function<void(LauncherApp&)> call,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0)) const;

    // A line in the activity view, in a text style ("t", "m", "ok", "warn", "err", "acc",
    // "body", "mono").
    void say(std::string text, std::string kind = "body") const;
    // A failure that ended a step: "Gagal: " and its Indonesian reason in style "err", then
    // its technical text, when there is one, after " — " in the muted style "m".
    void say_failure(const std::exception& error) const;
    // The window's log sink: the colour (MUTED, SUCCESS, ...) picks the style.
    void log(std::string msg, std::string_view colour = {}) const;
    // Status line and bars: with `spin` both bars animate and the fractions are ignored;
    // otherwise each fraction given sets its bar.
    void set_status(std::string text, std::optional<double> file_frac = std::nullopt,
                    std::optional<double> total_frac = std::nullopt, bool spin = false) const;

    // log() as an engine log sink.
    LogSink log_sink() const;
    bool window_alive() const { return queue_ && queue_->is_open(); }

  private:
    std::shared_ptr<PostQueue> queue_;
};

}  // namespace vel::ui
