// Renders the window and its drawn controls to PNG files on the offscreen platform, to look at
// them without a display: each view, a button of each kind in each state, a bar in each mode.
// Usage: vel_render_window OUT_DIR
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include "core/run/log.hpp"
#include "ui/bar.hpp"
#include "ui/fonts.hpp"
#include "ui/launcher_app.hpp"
#include "ui/palette.hpp"
#include "ui/rbtn.hpp"

namespace fs = std::filesystem;
using namespace vel::ui;

namespace {

// Shows the widget and drains pending events so layout and first paint are done before grab()
// renders it. Prints one wrote or FAILED line per file and returns whether the PNG was saved.
bool save(QWidget& widget, const fs::path& file) {
    widget.show();
    QApplication::processEvents();
    const bool ok = widget.grab().save(QString::fromStdString(file.string()), "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", file.string().c_str());
    return ok;
}

// Lets the posted calls and a few animation frames run.
// Lets the posted calls and a few animation frames run.
void settle() {
    // Runs the event loop for about 300 ms, at most 20 ms per call, so timers and posted calls due
    // in that time get their turn.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Returns a parentless top-level widget that the caller owns. autoFillBackground makes the Window
// colour set here get painted behind the children in the grab.
QWidget* panel() {
    auto* sheet = new QWidget();
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, qcolor(C_PANEL));
    sheet->setPalette(palette);
    sheet->setAutoFillBackground(true);
    return sheet;
}

// The horizontal margin keeps the text clear of the neighbouring grid cells.
QLabel* caption(QWidget* parent, const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setContentsMargins(8, 0, 8, 0);
    return label;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit status is 2 for a wrong argument count, 1 when any picture failed, and 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: vel_render_window OUT_DIR\n");
        return 2;
    }
    // This must be set before QApplication is constructed, since the platform plugin is chosen
    // then; it is what lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vel::ui::register_bundled_fonts();
    const fs::path out = argv[1];
    // This overload throws on failure, and nothing catches it, so an unusable OUT_DIR ends the
    // program at once.
    fs::create_directories(out);
    // An empty launcher folder: default configuration, and no timer fires while rendering.
    const fs::path here = fs::temp_directory_path() / "vel-render-window";
    fs::create_directories(here);
    // Combined with &=, so a single failed save keeps it false while every later picture is still
    // attempted.
    bool ok = true;

    LauncherOptions options;
    options.here = here;
    // An hour is far beyond the roughly 300 ms each settle() lasts, so the first slides and the
    // first check never start while rendering.
    options.timings.first_slides = std::chrono::hours(1);
    options.timings.first_check = std::chrono::hours(1);
    {
        // Scoped so the window is destroyed before the button and bar sheets are built.
        LauncherApp window(options);
        ok &= save(window, out / "window-news.png");

        // Feeds one fixed sequence of messages with the tone names acc, warn, err and ok, a log
        // line, a progress status and the update label, so a single picture shows all of them
        // together.
        window._set_chip("1.4.0");
        window.say("Memeriksa pembaruan\u2026", "acc");
        window.say("Ada 12 berkas yang perlu diunduh.", "warn");
        window.say("Mengunduh berkas game (12 berkas)\u2026", "acc");
        window.log("Gagal: koneksi terputus", vel::ERROR);
        window.say("1 berkas gagal diunduh.", "err");
        window.say("   server tidak menjawab", "warn");
        window.say("Siap dimainkan.", "ok");
        window.set_status("Mengunduh berkas game 3 dari 12  \u00b7  1.2 MB / 5.0 MB", 0.25, 0.24);
        window._relabel(CheckMode::update);
        window.btn_cancel->set_state(ButtonState::normal);
        settle();
        ok &= save(window, out / "window-activity.png");

        // settle() runs before the grab so the posted calls and frames that follow the status
        // change are applied.
        window.set_status("Memeriksa pembaruan\u2026", std::nullopt, std::nullopt, true);
        settle();
        ok &= save(window, out / "window-busy.png");
    }

    {
        QWidget* sheet = panel();
        // Row 0 holds the state captions and column 0 the kind captions, so the button for kind k
        // and state s lands in cell (k + 1, s + 1).
        auto* grid = new QGridLayout(sheet);
        grid->setContentsMargins(12, 12, 12, 12);
        grid->setSpacing(10);
        const std::vector<std::string> kinds = {"primary", "accent", "danger", "ghost", "other"};
        const std::vector<std::string> states = {"normal", "hover", "disabled"};
        for (std::size_t s = 0; s < states.size(); ++s)
            grid->addWidget(caption(sheet, states[s]), 0, static_cast<int>(s) + 1);
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            grid->addWidget(caption(sheet, kinds[k]), static_cast<int>(k) + 1, 0);
            for (std::size_t s = 0; s < states.size(); ++s) {
                // Each button is a child of sheet, so deleting sheet below frees the buttons with
                // it.
                auto* button = new RBtn(sheet, "PERIKSA", {}, kinds[k], 140, 46);
                // Hover is shown by calling enter() directly, without moving any pointer.
                if (states[s] == "hover") button->enter();
                if (states[s] == "disabled") button->set_state(ButtonState::disabled);
                grid->addWidget(button, static_cast<int>(k) + 1, static_cast<int>(s) + 1);
            }
        }
        ok &= save(*sheet, out / "buttons.png");
        delete sheet;
    }

    {
        QWidget* sheet = panel();
        auto* grid = new QGridLayout(sheet);
        grid->setContentsMargins(12, 12, 12, 12);
        grid->setSpacing(8);
        struct Row {
            std::string name;
            std::optional<double> value;
            int frames;  // > 0: indeterminate, after this many frames
        };
        const std::vector<Row> rows = {
            {"nothing", std::nullopt, 0},
            {"0.001", 0.001, 0},
            {"0.5", 0.5, 0},
            {"1.7", 1.7, 0},
            {"stripe, frame 5", {}, 5},
            {"stripe, frame 28", {}, 28},
            {"stripe, frame 54", {}, 54},
        };
        int r = 0;
        for (const Row& row : rows) {
            grid->addWidget(caption(sheet, row.name), r, 0);
            auto* bar =
                new Bar(sheet, 782, 7, r % 2 ? std::string(C_GREEN) : std::string(C_ORANGE));
            if (row.frames > 0) {
                bar->start();
                // For "stripe, frame 5" the loop calls _tick four times after start(), and stop()
                // is called before the grab.
                for (int i = 1; i < row.frames; ++i) bar->_tick();
                bar->stop();
            } else {
                // "nothing" passes nullopt, while 0.001 and 1.7 show how values near zero and
                // above one are drawn.
                bar->set(row.value);
            }
            grid->addWidget(bar, r++, 1);
        }
        ok &= save(*sheet, out / "bars.png");
        delete sheet;
    }
    return ok ? 0 : 1;
}
