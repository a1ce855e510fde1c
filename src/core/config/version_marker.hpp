// The launcher build's version as bytes in its own executable: "VELLMORA-LAUNCHER-VERSION[",
// the version, "]". A publisher reads it from the file on any system (a Windows .exe on Linux
// too) to check that the build it offers carries the version the manifest announces.
#pragma once

#include <cstddef>
#include <string_view>

namespace vel {

inline constexpr std::string_view VERSION_MARKER_HEAD = "VELLMORA-LAUNCHER-VERSION[";
inline constexpr char VERSION_MARKER_TAIL = ']';
// A version is 1 to 64 of these characters (the build refuses others).
inline constexpr std::string_view VERSION_CHARACTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+~-";
inline constexpr std::size_t VERSION_MAX = 64;

}  // namespace vel
