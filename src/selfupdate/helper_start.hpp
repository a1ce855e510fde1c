// Writing and starting the helper script that swaps the launcher's file once the launcher has
// exited. The script's text comes from scripts.hpp; how it is named, written and started
// differs by system: helper_start_posix.cpp or helper_start_windows.cpp, chosen by CMake.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vel {

// Writes "<target>.update.sh" (or ".update.cmd") beside `target` and starts it detached from
// this process. `staged` is the verified new build, already on the disk. Returns a failure
// text (also for a name the script cannot hold), or nothing once the script runs; what the
// platform layer raises passes through.
std::optional<std::string> start_helper_script(const std::filesystem::path& staged,
                                               const std::filesystem::path& target);

// Writes `text` to `path` exactly as given; a partly written file stays where it is. Returns
// the failure text ("[Errno 28] No space left on device: '<path>'") or nothing.
std::optional<std::string> write_helper_script(const std::filesystem::path& path,
                                               const std::string& text);

}  // namespace vel
