// The paths a manifest names, as this system's file names compare: on a file system that
// ignores case, "Data/A.bin" on disk is the listed "data/a.bin", not an unlisted file.
#pragma once

#include <string_view>

#include "core/paths/path_set.hpp"
#include "net/manifest.hpp"

namespace vel {

// listed_paths of `manifest`, each held in the form is_listed_name looks it up by.
PathSet listed_names(const Manifest& manifest);

bool is_listed_name(const PathSet& listed, std::string_view rel);

}  // namespace vel
