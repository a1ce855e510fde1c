/*
 * Decides which file the play button starts: the manifest's named executable when it names one,
 * otherwise the first candidate among the top-level entries of the game folder. The chosen name
 * then passes safe_relpath and resolve_in under the absolute game folder. It counts as Found only
 * when a regular file lies there, and as Incomplete otherwise. With neither a manifest name nor a
 * folder candidate the result stays None.
 */
#include "update/game_exe.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/paths/paths.hpp"
#include "net/manifest.hpp"
#include "platform/platform.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

// Only the bytes A to Z are folded; every other byte, multibyte UTF-8 included, passes through
// unchanged.
std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// For example "Game.EXE" qualifies, while "MyLauncher.exe" and "readme.txt" do not.
bool is_candidate(const std::string& name) {
    const std::string lower = ascii_lower(name);
    constexpr std::string_view suffix = ".exe";
    return lower.size() >= suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           lower.find("launcher") == std::string::npos;
}

// The first candidate of the folder; nothing when there is none or the folder cannot be read.
std::optional<std::string> search_folder(const fs::path& game_dir) {
    std::error_code ec;
    fs::directory_iterator it(game_dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    // An error at any step abandons the whole search rather than picking from a partial listing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(platform::utf8_path(it->path().filename()));
    }
    return pick_game_exe(std::move(names));
}

}  // namespace

std::optional<std::string> pick_game_exe(std::vector<std::string> names) {
    // Byte order of UTF-8 is code point order.
    std::sort(names.begin(), names.end());
    for (auto& name : names) {
        if (is_candidate(name)) return std::move(name);
    }
    return std::nullopt;
}

GameExe choose_game_exe(const Manifest* manifest, const fs::path& game_dir) {
    Json name;
    if (const Json* named = manifest ? manifest->game_exe() : nullptr) {
        name = *named;
    } else if (auto found = search_folder(game_dir)) {
        name = std::move(*found);
    } else {
        return {};
    }

    GameExe result;
    result.kind = GameExe::Kind::Incomplete;
    const std::optional<std::string> rel = safe_relpath(name);
    if (!rel) return result;
    std::error_code ec;
    // Resolving against the absolute folder is what makes a Found path absolute.
    const fs::path root = fs::absolute(game_dir, ec);
    if (ec) return result;
    const std::optional<fs::path> full = resolve_in(root, platform::path_from_utf8(*rel));
    // A folder or a missing file under the name leaves the result Incomplete, not None.
    if (!full || !fs::is_regular_file(*full, ec)) return result;
    result.kind = GameExe::Kind::Found;
    result.path = *full;
    return result;
}

}  // namespace vel
