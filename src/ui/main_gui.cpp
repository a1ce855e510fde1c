#include "ui/main_gui.hpp"

#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "ui/fonts.hpp"
#include "ui/launcher_app.hpp"

namespace vel::ui {

void main_gui(int& argc, char** argv) {
    QApplication app(argc, argv);
    register_bundled_fonts();
    // Deliberately not owned by a scope: the process ends inside run_until_closed.
    auto* window = new LauncherApp();
    window->show();
    run_until_closed(app);
}

void run_until_closed(QApplication& app) {
    app.exec();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

}  // namespace vel::ui
