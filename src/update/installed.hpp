// The files the last applied manifest listed, remembered in the game folder (INSTALLED_NAME,
// protected like the hash cache, replaced whole), so that a later update can take away what a
// new version no longer lists. One line per file, "<64 hex digest> <path>\n", after the line
// "vel-installed 1"; the files in manifest order.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/hashing/sha256.hpp"
#include "net/manifest.hpp"

namespace vel {

struct InstalledFile {
    std::string path;  // safe_relpath form
    DigestBytes sha256{};
};

// Calls `each` with every remembered file of `game_dir`, in order. False when there is no record
// to go by: none yet, one that cannot be read, or one of another form; the files it may already
// have passed to `each` then count for nothing.
bool read_installed(const std::filesystem::path& game_dir,
                    const std::function<void(std::string_view path, const DigestBytes&)>& each);

// Replaces the record with the accepted files of `manifest`, then `also`. Returns the failure
// text, or nothing.
std::optional<std::string> store_installed(const std::filesystem::path& game_dir,
                                           const Manifest& manifest,
                                           std::span<const InstalledFile> also = {});

}  // namespace vel
