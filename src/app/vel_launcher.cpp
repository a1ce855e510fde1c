// Program entry. Any argument selects the maintainers' command line; none selects the window.
// This file's name marks a tool folder (see the command line's folder warning).
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty()) return vel::main_cli(args);
    std::fputs("Jendela launcher belum tersedia di build ini; jalankan dengan --help.\n", stdout);
    return 0;
}
