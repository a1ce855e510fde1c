// Stand-in for the news slides until the slider arrives: the 250 ms start-up timer calls it.
#include "ui/launcher_app.hpp"

namespace vel::ui {

void LauncherApp::_first_slides_load() {}

}  // namespace vel::ui
