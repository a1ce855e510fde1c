// The slide image cache: one flat folder in the game folder holding each slide image once,
// named by the SHA-1 of its address. No Qt here: runs on the window's loader threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

inline constexpr std::uint64_t SLIDE_IMAGE_MAX_BYTES = 8388608;  // 8 MiB
inline constexpr std::chrono::milliseconds SLIDE_IMAGE_TIMEOUT{15000};

// ".png", ".gif", ".jpg", ".jpeg" or ".webp" from the last segment of the address's path
// (without query, fragment or ";params"; not percent-decoded; lower-cased), ".img" otherwise.
std::string slide_image_extension(std::string_view url);

// The cache file name of an address: lower-case hex SHA-1 of the whole address, then the
// extension above. Names from the network never become file names.
std::string slide_image_name(std::string_view url);

// True when the bytes start like a PNG, GIF, JPEG or WebP file.
bool has_image_signature(std::string_view head);

// Path of the cached image of `url` in `cache_dir`, downloading it first when no regular file
// has that name (an existing one is returned without network access). The body is streamed
// to a temporary file of its own (still ending in ".part") and renamed into place only when it
// is 1..max_bytes long and starts with an image signature; any failure removes it and gives
// nothing. Concurrent calls for one address each rename a complete download. Never fails.
std::optional<std::filesystem::path> cache_slide_image(
    std::string_view url, const std::filesystem::path& cache_dir,
    std::chrono::milliseconds timeout = SLIDE_IMAGE_TIMEOUT,
    std::uint64_t max_bytes = SLIDE_IMAGE_MAX_BYTES);

}  // namespace vel
