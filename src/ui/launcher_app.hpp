// The launcher's main window: a drawn header, the news/activity card, and a footer with the
// status line, two progress bars and the buttons MAIN, PERIKSA and BATAL.
//
// Everything here belongs to the GUI thread, except say/log/set_status and port(), which any
// thread may call: they only post to the GUI thread through the window's one FIFO queue.
// Workers keep a WindowPort, never the window itself.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QWidget>

#include "core/config/config.hpp"
#include "core/hashing/hash_cache.hpp"
#include "core/json/json_values.hpp"
#include "core/run/cancel.hpp"
#include "platform/platform.hpp"
#include "ui/fonts.hpp"
#include "ui/message_box.hpp"
#include "ui/window_port.hpp"
#include "update/plan.hpp"

class QLabel;
class QTextEdit;
class QVBoxLayout;

namespace vel::ui {

class Bar;
class Header;
class RBtn;
class Slider;
struct SlideItem;
struct SlidesLoad;

// Intervals of the window's one-shot timers; tests shorten or lengthen them.
struct Timings {
    std::chrono::milliseconds first_slides{250};  // construction to the first slides load
    std::chrono::milliseconds first_check{600};   // construction to the first check
    std::chrono::milliseconds quit_after_update{900};
    std::chrono::milliseconds game_poll{1000};
    std::chrono::milliseconds check_after_game{600};
    std::chrono::milliseconds slide_interval{6000};
};

// What a test (or the entry) can choose about a window.
struct LauncherOptions {
    std::filesystem::path here;  // the launcher's folder; empty: the executable's folder
    Timings timings;
    MessageBoxHook message_box;  // empty: the toolkit's modal boxes
    // Ends the process after a launcher update; empty: flush and end at once with the status.
    std::function<void(int status)> exit_step;
    // The launcher file a launcher update replaces; empty: the running executable.
    std::filesystem::path launcher_file;
    // Opens a link in the browser; empty: the system's browser.
    std::function<void(const std::string& url)> open_url;
    // Hears every visible change of a job, in order, one line each (GUI thread): "say STYLE|TEXT",
    // "status TEXT|spin" or "status TEXT|FILE|TOTAL" (a bar left as it was is "-"),
    // "label TEXT", "buttons running" or "buttons idle". Tests record a job's road with it.
    std::function<void(const std::string& change)> trace;
};

struct Job;

// Which text the card shows: the news, or the activity (every line the jobs said).
enum class View { news, log };

// What PERIKSA does: check the folder, or, labelled PERBARUI while a plan with work is held,
// update it.
enum class CheckMode { check, update };

// One chunk of the card's text: the text and its style name.
struct Chunk {
    std::string text;
    std::string style;
};

class LauncherApp : public QWidget {
  public:
    static constexpr int W = 900;
    static constexpr int H = 640;
    static constexpr std::size_t HISTORY = 60;

    // The phase labels the jobs compose their messages from: "check", "download", "extract",
    // "tidy", "ready".
    static std::string_view phase(std::string_view key);

    explicit LauncherApp(LauncherOptions options = {});
    ~LauncherApp() override;

    // --- Any thread ---------------------------------------------------------------------------
    WindowPort port() const { return port_; }
    void say(std::string text, std::string kind = "body") const;
    void log(std::string msg, std::string_view colour = {}) const;
    void set_status(std::string text, std::optional<double> file_frac = std::nullopt,
                    std::optional<double> total_frac = std::nullopt, bool spin = false) const;

    // --- GUI thread ---------------------------------------------------------------------------
    void _show_news();
    void _show_log();
    void _toggle_view();
    void _set_text(const std::vector<Chunk>& chunks);
    void _set_chip(const std::string& ver);
    void _say_main(const std::string& text, const std::string& kind);
    // One line made of parts in their own styles (a failure's reason, then its technical text
    // muted). Each part joins the history; the line break comes after the last.
    void _say_parts_main(const std::vector<Chunk>& parts);
    void _log_main(const std::string& msg, const std::string& style);
    void _status_main(const std::string& text, std::optional<double> file_frac,
                      std::optional<double> total_frac, bool spin);
    // Every modal box of the window goes through here (tests replace the hook).
    void message_box(BoxKind kind, const std::string& title, const std::string& text);
    // The card's text as plain text (what the player reads).
    std::string card_text() const;

    // Commands of the buttons and links, and the timers' work.
    void on_check();
    void on_update();
    void on_cancel();
    void on_play();
    void _open(const Json* url);

    // --- Jobs (src/ui/jobs.cpp) and the game (src/ui/game.cpp) ----------------------------
    // Runs `fn` on a new worker thread under the busy flag; `busy_text` is the status meanwhile.
    void _run_async(std::function<void(Job&)> fn, std::string busy_text);
    // Worker thread: the check job's body; the plan, or nothing when it stopped early.
    static std::shared_ptr<const PlanRecord> _do_check(Job& job);
    // Worker thread: the update job's body.
    static void _update_job(Job& job);
    // The configured or built-in manifest address, trimmed; raises when it is no text.
    static std::string _manifest_url(const Config& cfg);
    // The end of every job, posted by its worker.
    void done();
    // The check button's mode, and with it its label.
    void _relabel(CheckMode mode);
    // MAIN and PERIKSA off and BATAL on while a job runs; the other way round when idle.
    void _set_job_buttons(bool running);
    // After a launcher update: destroys the window, then ends the process at once (status 0).
    void _quit_for_update();
    void _watch_game(std::shared_ptr<platform::ChildProcess> proc);
    // The slider's rotation stops while the game runs and starts again when it ends.
    void _slides_pause();
    void _slides_resume();
    void _first_slides_load();

    // --- News slides ---------------------------------------------------------------------------
    static constexpr int SLIDER_W = 845;  // the card's whole inner width
    static constexpr int SLIDER_H = 240;
    // Any thread: starts a slides load on a new thread of its own and returns at once. Without a
    // manifest the configured or built-in feed is read; the check job passes its manifest, whose
    // "slides_url" counts when the configuration names no feed. Only copies go to the thread.
    void start_slides_load(const Manifest* manifest = nullptr) const;
    // Any thread: the feed address to read (configuration, else the manifest's, else the
    // built-in one), trimmed; empty when the chosen value is no text.
    std::string _slides_url(const Manifest* manifest) const;
    // Any thread: what a load needs, copied.
    SlidesLoad _slides_load(const Manifest* manifest) const;
    // Loader thread: fetches, caches and reads the slides and posts them to _load_slides_main;
    // posts nothing when no slide could be read. Returns the number handed over.
    static std::size_t _load_slides(const SlidesLoad& load);
    // GUI thread: the hand-over.
    void _load_slides_main(std::vector<SlideItem> slides);
    void _show_slider();

    // --- Fields (GUI thread; a job's worker posts new manifest, plan and cache values here) ---
    std::filesystem::path here;
    Config cfg;
    FontDesc f_body, f_small, f_btn, f_mono;
    bool busy = false;
    // Shared with the worker, which may outlive the window.
    std::shared_ptr<CancelFlag> cancel_evt = std::make_shared<CancelFlag>();
    std::shared_ptr<const Manifest> manifest;
    std::shared_ptr<const PlanRecord> plan;
    bool quitting = false;  // a launcher update succeeded: the exit follows, no new jobs
    std::shared_ptr<HashCache> cache;
    View view = View::news;
    CheckMode check_mode = CheckMode::check;
    std::filesystem::path game_dir;
    bool full_verify = false;
    // (text, style) of every line said, its last part with its line break; whole lines only.
    std::deque<std::pair<std::string, std::string>> _said;
    Timings timings;

    // Widgets.
    Header* head = nullptr;
    QWidget* accent = nullptr;
    QLabel* head_lbl = nullptr;
    QVBoxLayout* card_column = nullptr;  // the inner column: heading row, slide frame, text
    QWidget* slide_wrap = nullptr;
    Slider* slider = nullptr;
    QTextEdit* text = nullptr;
    QLabel* status = nullptr;
    Bar* bar_file = nullptr;
    Bar* bar_total = nullptr;
    RBtn* btn_play = nullptr;
    RBtn* btn_check = nullptr;
    RBtn* btn_cancel = nullptr;

  private:
    void _build();
    void _build_header();
    void _build_footer();
    void _build_body();
    // Creates the slide frame in the card's column (hidden until slides load).
    void _build_slide_frame();
    void _append(const std::string& text, const std::string& style);
    void _remember(const std::string& text, const std::string& style);
    void _trace(const std::string& change) const;

    MessageBoxHook message_box_;
    std::function<void(int)> exit_step_;
    std::filesystem::path launcher_file_;
    std::function<void(const std::string&)> open_url_;
    std::function<void(const std::string&)> trace_;
    std::shared_ptr<PostQueue> queue_;
    WindowPort port_;
};

}  // namespace vel::ui
