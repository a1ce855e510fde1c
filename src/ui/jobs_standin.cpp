// Stand-ins for the buttons' jobs, the game start and the links until those arrive: the
// buttons and the first-check timer are wired to these names.
#include "ui/launcher_app.hpp"

namespace vel::ui {

void LauncherApp::on_check() {}
void LauncherApp::on_cancel() {}
void LauncherApp::on_play() {}
void LauncherApp::_open(const Json*) {}

}  // namespace vel::ui
