// Offering a launcher build in the manifest: where its copy goes in the content folder, and the
// version the build itself carries (checked against the one the manifest announces: a build
// that carries another version would update itself again on every start).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vel::publish {

// The relative path under the content folder that serves `url`, when `url` lies under
// `base_url` (compared as text, after one "/" at the base's end; percent escapes decoded) and
// names a path the launcher's rules accept; else nothing.
std::optional<std::string> path_under_base(std::string_view url, std::string_view base_url);

// The version between the marker's brackets in `file`'s bytes (the first whole marker), or
// nothing when it carries none. Throws PublishError when the file cannot be read.
std::optional<std::string> embedded_launcher_version(const std::filesystem::path& file);

}  // namespace vel::publish
