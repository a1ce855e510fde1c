// The maintainers' command line: options, configuration, manifest, then the address report or
// the check and repair of the game folder.
#pragma once

#include <string>
#include <vector>

namespace vel {

// `args` without the program's own name. Returns the exit status: 0, 1, or 2 for an option
// error (help returns 0). Prints reports to stdout and failures to stderr.
int main_cli(const std::vector<std::string>& args);

}  // namespace vel
