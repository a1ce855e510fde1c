// Program entry. Any argument selects the maintainers' command line; none selects the window.
// The command line never starts the GUI toolkit, nor loads its libraries, so it runs without a
// display and on a machine without them.
// This file's name marks a tool folder (see the command line's folder warning).
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "platform/platform.hpp"
#if defined(VEL_WINDOW_LINKED)
#include "ui/main_gui.hpp"

namespace {

// The toolkit is part of this executable; it starts only here.
int open_window(int& argc, char** argv) {
    vel::platform::release_own_console();
    vel::ui::main_gui(argc, argv);
}

}  // namespace
#elif defined(VEL_WITH_WINDOW)
#include "ui/window_entry.hpp"

// The window module embedded by window_image.S.
extern "C" const std::byte vel_window_image[];
extern "C" const std::byte vel_window_image_end[];

namespace {

// Opens the window module and runs it; returns only when it cannot be opened.
int open_window(int& argc, char** argv) {
    const std::span<const std::byte> image(vel_window_image, vel_window_image_end);
    const vel::platform::ModuleSymbol entry =
        vel::platform::open_memory_module("vel_window", image, vel::ui::WINDOW_ENTRY);
    if (!entry.address) {
        std::fprintf(stderr, "Jendela launcher tidak dapat dibuka: %s\n", entry.failure.c_str());
        return 1;
    }
    return reinterpret_cast<vel::ui::WindowEntry>(entry.address)(&argc, argv);
}

}  // namespace
#endif

// The build's version, readable from the executable's bytes (vel_manifest --launcher checks it;
// its head is version_marker.hpp's VERSION_MARKER_HEAD).
extern "C" const char vel_launcher_version_marker[];
extern "C" const char vel_launcher_version_marker[] =
    "VELLMORA-LAUNCHER-VERSION[" VEL_LAUNCHER_VERSION_TEXT "]";

int main(int argc, char** argv) {
    // Its address taken where the optimiser cannot see the use keeps the marker in every build.
    const char* volatile marker = vel_launcher_version_marker;
    (void)marker;
    vel::platform::prepare_console();
    const std::vector<std::string> args = vel::platform::program_arguments(argc, argv);
    if (!args.empty()) return vel::main_cli(args);
#ifdef VEL_WITH_WINDOW
    return open_window(argc, argv);
#else
    std::fputs("Jendela launcher tidak ada di build ini; jalankan dengan --help.\n", stdout);
    return 0;
#endif
}
