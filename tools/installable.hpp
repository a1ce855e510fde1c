// What players can install: the publisher holds a game folder to the launcher's own rules
// (safe_relpath, the portable names, Windows' one name per letter case) and to the content
// folder's layout, so that what it publishes every launcher takes as published. Each finding is
// one line, "path: why", for an error that names every offender at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel::publish {

// Why a launcher would refuse the file walked as `rel` ("/" separated, as named on disk) or
// install it under another name; nothing when it installs it as named.
std::optional<std::string> name_refusal(std::string_view rel);

// Names in one folder that differ only in letter case: Windows holds one of them, so a launcher
// keeps the first and refuses the rest. One line per pair, at the first segment that differs.
std::vector<std::string> case_twins(const std::vector<std::string>& paths);

// A path the publisher itself writes into the content folder (a file), or a folder it fills.
struct OwnPath {
    std::string path;
    bool folder = false;
};

// Game paths that would overwrite the content folder's own files, lie in its own folders, or
// stand where one of them needs a folder; compared as Windows compares names, since a content
// server may ignore letter case too.
std::vector<std::string> layout_collisions(const std::vector<std::string>& paths,
                                           const std::vector<OwnPath>& own);

}  // namespace vel::publish
