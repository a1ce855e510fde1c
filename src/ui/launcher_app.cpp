/*
 * Builds the launcher window and sends its any-thread calls on to the GUI thread. The constructor
 * stores the injected hooks, opens the post queue and wraps it in the port, loads the
 * configuration from the launcher folder, builds the widgets, and then schedules the first slides
 * load and the first check. say, log and set_status only forward to the port. The destructor
 * closes the queue first, so posts that arrive late are dropped.
 */
#include "ui/launcher_app.hpp"

#include <array>

#include <QPalette>
#include <QTimer>

#include "ui/palette.hpp"

namespace vel::ui {

// A linear search over the five keys: phase("extract") gives "Mengekstrak", and an unknown key
// such as "x" gives an empty view.
std::string_view LauncherApp::phase(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> PHASES = {{
        {"check", "Memeriksa pembaruan"},
        {"download", "Mengunduh berkas game"},
        {"extract", "Mengekstrak"},
        {"tidy", "Merapikan"},
        {"ready", "Siap dimainkan"},
    }};
    for (const auto& [k, label] : PHASES)
        if (k == key) return label;
    return {};
}

LauncherApp::LauncherApp(LauncherOptions options)
    : timings(options.timings),
      message_box_(std::move(options.message_box)),
      exit_step_(std::move(options.exit_step)),
      launcher_file_(std::move(options.launcher_file)),
      open_url_(std::move(options.open_url)),
      trace_(std::move(options.trace)) {
    setWindowTitle(QStringLiteral("Vellmora Launcher"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, qcolor(C_PANEL));
    setPalette(palette);
    setAutoFillBackground(true);
    setMinimumSize(W, H);
    setFixedSize(W, H);

    // The port is made from this queue, so the queue has to be opened first.
    queue_ = PostQueue::open(this);
    port_ = WindowPort(queue_);

    here = options.here.empty() ? app_dir() : options.here;
    cfg = load_config(here);
    f_body = pick_font(10);
    f_small = pick_font(9);
    f_btn = pick_font(10, "bold");
    f_mono = pick_font(9, "normal", true);
    game_dir = here;
    full_verify = config_flag(cfg, "full_verify");

    _build();
    _show_news();

    // Both timers use this window as their context, so they are cancelled if the window is
    // destroyed first; with the default timings, slides load after 250 ms and the first check runs
    // after 600 ms.
    QTimer::singleShot(timings.first_slides, this, [this] { _first_slides_load(); });
    QTimer::singleShot(timings.first_check, this, [this] { on_check(); });
}

LauncherApp::~LauncherApp() {
    // First of all: from here on, posts from workers are dropped instead of reaching a window
    // that is being taken apart.
    queue_->close();
}

void LauncherApp::say(std::string text, std::string kind) const {
    port_.say(std::move(text), std::move(kind));
}

void LauncherApp::log(std::string msg, std::string_view colour) const {
    port_.log(std::move(msg), colour);
}

void LauncherApp::set_status(std::string text, std::optional<double> file_frac,
                             std::optional<double> total_frac, bool spin) const {
    port_.set_status(std::move(text), file_frac, total_frac, spin);
}

void LauncherApp::_trace(const std::string& change) const {
    if (trace_) trace_(change);
}

void LauncherApp::message_box(BoxKind kind, const std::string& title, const std::string& text) {
    if (message_box_)
        message_box_(kind, title, text);
    else
        show_modal_box(this, kind, title, text);
}

}  // namespace vel::ui
