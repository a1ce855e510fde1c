// Writing and deleting below the game folder without passing through a link. The game folder
// itself may be a link; below it, a folder that is a symbolic link or a junction is never
// entered, so nothing is created, replaced or deleted outside through it. Each refusal is one
// entry's failure text ("technical|friendly"), never an error that stops a run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// Creates, one by one, the missing folders above `rel` (a relative path in "/" form) under
// `root`. Nothing when they all stand as real folders; otherwise the failure text: a link on
// the way, or a folder that cannot be made (a file in its place, a name too long, ...).
std::optional<std::string> prepare_folders(const std::filesystem::path& root, std::string_view rel);

// The failure text when a folder between `root` and the last segment of `rel` is a link;
// nothing when none is (missing folders are no links).
std::optional<std::string> link_on_way(const std::filesystem::path& root, std::string_view rel);

// Deletes the file or link at `rel` (its full path `full`) below `root`, never a folder and
// never through a link on the way. Nothing when it is gone; otherwise the failure text (the
// system's, or the technical part of link_on_way's).
std::optional<std::string> delete_inside(const std::filesystem::path& root, std::string_view rel,
                                         const std::filesystem::path& full);

// Removes the folders above `rel` that are left empty, deepest first, never `root` itself: each
// only while it is a real folder (no link, no junction) with nothing in it, so a folder that
// holds anything, or that is a link, ends the walk. Best effort.
void remove_emptied_folders(const std::filesystem::path& root, std::string_view rel);

}  // namespace vel
