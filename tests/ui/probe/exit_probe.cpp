// A window that closes itself while a worker thread is still busy, for the exit test:
// usage: vel_ui_exit_probe LAUNCHER_FOLDER [GAME]
// With GAME (a path relative to the folder), MAIN starts it first.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <QApplication>
#include <QTimer>

#include "ui/fonts.hpp"
#include "ui/launcher_app.hpp"
#include "ui/main_gui.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 64;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    vel::ui::register_bundled_fonts();
    vel::ui::LauncherOptions options;
    options.here = argv[1];
    options.timings.first_slides = std::chrono::hours(1);
    options.timings.first_check = std::chrono::hours(1);
    auto* window = new vel::ui::LauncherApp(options);
    window->show();
    if (argc == 3) {
        window->manifest = std::make_shared<const vel::Manifest>(
            vel::Json{{"launcher", {{"exe", argv[2]}}}, {"files", vel::Json::array()}});
        window->on_play();
    }
    // Busy for ever, posting all the time: the process must end anyway.
    std::thread([port = window->port()] {
        for (;;) {
            port.say("sibuk");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }).detach();
    QTimer::singleShot(300, window, [window] {
        std::fputs("closing", stdout);  // no line break: only the flush at the end shows it
        window->close();
    });
    vel::ui::run_until_closed(app);
}
