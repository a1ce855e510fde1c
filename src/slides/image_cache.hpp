// The slide image cache: one flat folder in the game folder holding each slide image once,
// named by the SHA-1 of its address. No Qt here: runs on the window's loader threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// One image at most: an 845 x 240 slide stays far below it even stored without compression at
// 16 bits a channel with an alpha channel (about 1.6 MB).
inline constexpr std::uint64_t SLIDE_IMAGE_MAX_BYTES = 4194304;  // 4 MiB
// The whole cache at most: a full feed of images at the limit above.
inline constexpr std::uint64_t SLIDE_CACHE_MAX_BYTES = 12 * SLIDE_IMAGE_MAX_BYTES;
inline constexpr std::chrono::milliseconds SLIDE_IMAGE_TIMEOUT{15000};

// ".png", ".gif", ".jpg", ".jpeg" or ".webp" from the last segment of the address's path
// (without query, fragment or ";params"; not percent-decoded; lower-cased), ".img" otherwise.
std::string slide_image_extension(std::string_view url);

// The cache file name of an address: lower-case hex SHA-1 of the whole address, then the
// extension above. Names from the network never become file names.
std::string slide_image_name(std::string_view url);

// True when the bytes start like a PNG, GIF, JPEG or WebP file.
bool has_image_signature(std::string_view head);

// True for a name this cache writes: an image's name above, or the temporary file of its
// download ("<image name>.<16 hex digits>.part"). Nothing else in the folder is the cache's.
bool is_slide_cache_name(std::string_view name);

// Path of the cached image of `url` in `cache_dir`, downloading it first when no regular file
// has that name (an existing one is returned without network access). The body is streamed
// to a temporary file of its own (still ending in ".part") and renamed into place only when it
// is 1..max_bytes long, fits beside the cache's other files within `cache_max` bytes, and
// starts with an image signature; any failure removes it and gives nothing. Concurrent calls
// for one address each rename a complete download. Never fails.
std::optional<std::filesystem::path> cache_slide_image(
    std::string_view url, const std::filesystem::path& cache_dir,
    std::chrono::milliseconds timeout = SLIDE_IMAGE_TIMEOUT,
    std::uint64_t max_bytes = SLIDE_IMAGE_MAX_BYTES,
    std::uint64_t cache_max = SLIDE_CACHE_MAX_BYTES);

// Removes from `cache_dir` every file of the cache's own names that is not the image of one of
// `keep` (the addresses the current feed names), temporary files of other images included.
// Other names, folders and a cache folder that is itself a link are left alone; a link with a
// cache name is removed as a link, never followed. Never fails.
void prune_slide_cache(const std::filesystem::path& cache_dir,
                       const std::vector<std::string>& keep);

}  // namespace vel
