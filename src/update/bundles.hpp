// The manifest's zip bundles, and whether one is worth pulling for the entries it would serve.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/json_values.hpp"
#include "net/manifest.hpp"

namespace vel {

inline constexpr double BUNDLE_FRACTION = 0.5;
inline constexpr std::size_t BUNDLE_MANY_FILES = 8;
inline constexpr double BUNDLE_MANY_FRAC = 0.35;
inline constexpr std::int64_t BUNDLE_SMALL = 1048576;
inline constexpr std::int64_t BUNDLE_WASTE_MAX = 3;

struct BundleRecord {
    std::string path;
    std::string sha256;
    std::optional<std::int64_t> size;
    std::int64_t members = 0;   // raw file elements naming it (information only)
    double member_bytes = 0.0;  // sum of those elements' numeric sizes
};

using BundleIndex = std::unordered_map<std::string, BundleRecord>;

BundleIndex bundle_index(const Manifest& manifest);

// True when the zip should be downloaded instead of the needed entries one by one.
bool worth_bundle(const BundleRecord& info, const std::vector<FileEntry>& needed_items);

}  // namespace vel
