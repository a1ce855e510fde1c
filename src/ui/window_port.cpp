/*
 * Turns each window call from a worker thread into a closure posted on the shared queue, which
 * later runs it on the window's thread against the LauncherApp. say, say_failure, log and
 * set_status settle text and style here, then hand them to the matching _main method. Without a
 * queue, post returns false.
 */
#include "ui/window_port.hpp"

#include <utility>
#include <vector>

#include "net/failure_words.hpp"
#include "ui/launcher_app.hpp"
#include "ui/text_styles.hpp"

namespace vel::ui {

bool WindowPort::post(std::function<void(LauncherApp&)> call,
                      std::chrono::milliseconds delay) const {
    if (!queue_) return false;
    // The queue passes its target as a QObject; the cast treats it as the LauncherApp.
    return queue_->post(
        [call = std::move(call)](QObject& target) { call(static_cast<LauncherApp&>(target)); },
        delay);
}

void WindowPort::say(std::string text, std::string kind) const {
    post([text = std::move(text), kind = std::move(kind)](LauncherApp& app) {
        app._say_main(text, kind);
    });
}

void WindowPort::say_failure(const std::exception& error) const {
    const FailureWords words = failure_words(error);
    std::vector<Chunk> parts{{"Gagal: " + words.reason, "err"}};
    // The technical part is added only when present, so a failure without one is a single "err"
    // line.
    if (!words.technical.empty()) parts.push_back({" \u2014 " + words.technical, "m"});
    post([parts = std::move(parts)](LauncherApp& app) { app._say_parts_main(parts); });
}

void WindowPort::log(std::string msg, std::string_view colour) const {
    // The colour is turned into a style on the calling thread, and the closure keeps its own
    // string rather than a view.
    post([msg = std::move(msg), style = std::string(style_for_colour(colour))](LauncherApp& app) {
        app._log_main(msg, style);
    });
}

void WindowPort::set_status(std::string text, std::optional<double> file_frac,
                            std::optional<double> total_frac, bool spin) const {
    post([=, text = std::move(text)](LauncherApp& app) {
        app._status_main(text, file_frac, total_frac, spin);
    });
}

LogSink WindowPort::log_sink() const {
    // Captures a copy of this port, so the sink shares its queue and outlives the port it came
    // from.
    return [port = *this](const std::string& message, std::string_view colour) {
        port.log(message, colour);
    };
}

}  // namespace vel::ui
