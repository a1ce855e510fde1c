// Which file the play button starts: the executable the manifest names, or else the first
// suitable ".exe" of the game folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "net/manifest.hpp"

namespace vel {

struct GameExe {
    enum class Kind {
        None,        // no name: the manifest names none and the folder holds no candidate
        Incomplete,  // a name the path rules refuse, or no regular file under it
        Found,
    };
    Kind kind = Kind::None;
    std::filesystem::path path;  // Found: absolute, inside the game folder
};

// `manifest` is the one held since the last check, or nullptr. A name from the manifest is
// never replaced by the folder search, even when its file is missing. The search takes the
// folder's entries by code point order (UTF-8 bytes) and picks the first whose name, in ASCII
// lower case, ends in ".exe" and does not contain "launcher"; a folder so named is picked and
// then found incomplete.
GameExe choose_game_exe(const Manifest* manifest, const std::filesystem::path& game_dir);

// The search's pick among the names at the top of a game folder (the publisher asks it too).
std::optional<std::string> pick_game_exe(std::vector<std::string> names);

}  // namespace vel
