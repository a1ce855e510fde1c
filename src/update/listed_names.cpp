/*
 * Both functions apply file_name_key only where names ignore case, so a set built by listed_names
 * must be searched through is_listed_name.
 */
#include "update/listed_names.hpp"

#include "core/paths/portable_names.hpp"
#include "platform/platform.hpp"

namespace vel {

PathSet listed_names(const Manifest& manifest) {
    if constexpr (platform::NAMES_IGNORE_CASE) return listed_paths(manifest, &file_name_key);
    return listed_paths(manifest);
}

bool is_listed_name(const PathSet& listed, std::string_view rel) {
    if constexpr (platform::NAMES_IGNORE_CASE) return listed.contains(file_name_key(rel));
    return listed.contains(rel);
}

}  // namespace vel
