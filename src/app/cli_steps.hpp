// The two halves that follow the manifest fetch in main_cli; each returns the exit status.
#pragma once

#include <filesystem>

#include "app/options.hpp"
#include "core/config/config.hpp"
#include "core/hashing/hash_cache.hpp"
#include "core/json/json_values.hpp"
#include "net/manifest.hpp"

namespace vel {

// `--urls`: base address and the download addresses of the bundles and the first three files.
int run_url_report(const Manifest& manifest);

// Compares the folder with the manifest, lists what is needed and repairs it on --update.
// `cache_file` is the hash cache file as read while the manifest was being fetched.
int run_check_repair(const Manifest& manifest, const std::filesystem::path& game_dir,
                     const Config& cfg, const CliOptions& options, HashCache::Preloaded cache_file);

}  // namespace vel
