// Names and sizes shared by every subsystem.
#pragma once

#include <cstddef>
#include <string_view>

namespace vel {

// Piece size of every streaming read and write (hashing, downloads, extraction).
inline constexpr std::size_t CHUNK = 1048576;

inline constexpr std::string_view CONFIG_NAME = "launcher.cfg.json";
inline constexpr std::string_view CACHE_NAME = ".vel_launcher_cache.json";
// The highest manifest_serial of a signed manifest accepted for this folder.
inline constexpr std::string_view SERIAL_NAME = ".vel_manifest_serial";
// The files the last applied manifest listed, with their digests (update/installed.hpp).
inline constexpr std::string_view INSTALLED_NAME = ".vel_installed";
// The program entry's own source file: protected, and the mark of a tool folder.
inline constexpr std::string_view LAUNCHER_SOURCE_NAME = "vel_launcher.cpp";
// The slide image cache folder at the top of the game folder: the launcher's own, never unlisted.
inline constexpr std::string_view SLIDE_DIR = ".vel_slides";

}  // namespace vel
