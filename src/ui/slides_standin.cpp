// Stand-in for the news slides until the slider arrives: the 250 ms start-up timer calls it.
#include "ui/launcher_app.hpp"

namespace vel::ui {

void LauncherApp::_first_slides_load() {}
void LauncherApp::start_slides_load(const Json*) const {}
void LauncherApp::_slides_pause() {}
void LauncherApp::_slides_resume() {}

}  // namespace vel::ui
