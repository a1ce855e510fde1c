// How the publishing tool walks a game folder. A link to a file or a folder counts as what it
// points at (a packaged game often links its fonts or data in from elsewhere), so the players
// get the same files the maintainer sees. Whatever cannot be published stops the walk before
// anything is written: a link that points nowhere, an entry that is neither a file nor a folder
// (pipe, socket, device), a folder link that leads back into itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vel::publish {

struct WalkedFile {
    std::string rel;             // "/" separated, as written on disk, under the names walked
    std::filesystem::path path;  // where it is read from (through its links)
};

// Every file below `game_dir`, in no particular order. Each entry that cannot be published is
// added to `problems` as "rel: why" when given; otherwise PublishError names every such entry.
// A folder that cannot be read throws a filesystem error.
std::vector<WalkedFile> walk_game(const std::filesystem::path& game_dir,
                                  std::vector<std::string>* problems = nullptr);

// The error that names every problem of a game folder: "nothing published: N entries ...".
std::string nothing_published(std::vector<std::string> problems);

}  // namespace vel::publish
