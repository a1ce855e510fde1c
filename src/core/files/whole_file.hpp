// Writing a small file whole: a reader sees the old content or the new, never a part of it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// Writes `bytes` to "<target>.tmp" beside the target (created exclusively, never through a
// link) and renames that over `target` once it is
// written and closed, the way the launcher swaps every file in. On any failure the temporary is
// removed and `target` is left as it was. Returns the failure text, or nothing.
std::optional<std::string> write_whole_file(const std::filesystem::path& target,
                                            std::string_view bytes);

// The same for content made piece by piece, so that a big file is never held whole: `next`
// appends the next piece to its (emptied) buffer and returns whether more follow.
std::optional<std::string> write_whole_file(const std::filesystem::path& target,
                                            const std::function<bool(std::string& piece)>& next);

}  // namespace vel
