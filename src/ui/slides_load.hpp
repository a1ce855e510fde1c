// What one slides load needs, copied from the window on the thread that starts it: a loader
// thread works on this alone, never on the window or its manifest.
#pragma once

#include <filesystem>
#include <string>

#include <QSize>

#include "ui/window_port.hpp"

namespace vel::ui {

struct SlidesLoad {
    std::string url;                  // the feed address, already chosen
    std::filesystem::path cache_dir;  // the game folder's slide image cache
    QSize area;                       // the slider's size: images are scaled for it here
    WindowPort port;                  // hands the finished slides to the window's thread
    // The feed is the one the window settles on (configured, or chosen with the manifest), so
    // the cached images it no longer names are removed. A load before the first manifest may
    // read another feed and prunes nothing.
    bool prune = false;
};

}  // namespace vel::ui
