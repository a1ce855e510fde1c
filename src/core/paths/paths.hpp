// Rules through which every path from the network passes before it touches the disk.
// Callers use both safe_relpath and resolve_in whenever a network name becomes a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_values.hpp"

namespace vel {

// Normalises a path from the network into "seg/seg/seg" form, or refuses it (nothing).
// Refused: non-text, empty, leading "/", drive letter start, any ".." segment, any control
// character (C0 with NUL, DEL, C1) left after trimming, and a segment Windows cannot hold
// (is_portable_segment). Backslashes become "/", empty and "." segments vanish.
std::optional<std::string> safe_relpath(const Json& path);
std::optional<std::string> safe_relpath(std::string_view path);
inline std::optional<std::string> safe_relpath(const std::string& path) {
    return safe_relpath(std::string_view(path));
}
inline std::optional<std::string> safe_relpath(const char* path) {
    return safe_relpath(std::string_view(path));
}

// Absolute (against the working folder) and lexically normalised, without a trailing separator
// except at a file system root, so that "a/b/.." and "a" compare equal. The one normal form of
// a local folder: game folders, served folders, publishing folders. An empty path is the
// working folder.
std::filesystem::path normal_absolute(const std::filesystem::path& p);

// Absolute, normalised path of `rel` under `root`, or nothing when it would lie outside root.
// Textual and case-sensitive; symbolic links are not followed.
std::optional<std::filesystem::path> resolve_in(const std::filesystem::path& root,
                                                const std::filesystem::path& rel);

// The common case of resolve_in, decided by text alone: when the root is absolute and already
// in normal form and `rel` is a chain of ordinary "/"-separated segments (as safe_relpath gives
// them), resolve_in(root, rel) is just root + "/" + rel. Planning joins that way per file.
bool is_normal_root(const std::filesystem::path& root);
bool is_plain_relpath(std::string_view rel);

// Deletes a file and ignores every failure (missing, locked, a folder).
void _quiet_remove(const std::filesystem::path& p) noexcept;

}  // namespace vel
