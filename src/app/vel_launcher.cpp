// Program entry. Any argument selects the maintainers' command line; none selects the window.
// The command line never starts the GUI toolkit, so it runs without a display.
// This file's name marks a tool folder (see the command line's folder warning).
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.hpp"
#include "core/platform.hpp"
#ifdef VEL_WITH_WINDOW
#include "ui/main_gui.hpp"
#endif

int main(int argc, char** argv) {
    vel::platform::prepare_console();
    const std::vector<std::string> args = vel::platform::program_arguments(argc, argv);
    if (!args.empty()) return vel::main_cli(args);
#ifdef VEL_WITH_WINDOW
    vel::ui::main_gui(argc, argv);
#else
    std::fputs("Jendela launcher tidak ada di build ini; jalankan dengan --help.\n", stdout);
    return 0;
#endif
}
