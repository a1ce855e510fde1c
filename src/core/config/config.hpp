// The configuration file launcher.cfg.json beside the launcher: known keys over defaults.
// Read once per run; written only by hand (save_config exists for tools and tests).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_values.hpp"

namespace vel {

// Key -> value; after load_config it always holds every known key.
using Config = std::map<std::string, Json, std::less<>>;

// The known keys with their defaults, in the order save_config writes them.
inline const std::vector<std::pair<std::string, Json>> DEFAULT_CONFIG = {
    {"manifest_url", ""},
    {"slides_url", ""},
    {"delete_extra", false},
    {"full_verify", false},
    {"discord_url", ""},
    {"facebook_url", ""},
    // Keys whose signature every manifest must carry, unless the build pins its own. Any value
    // but null turns the check on (null: the member is not there).
    {"manifest_public_keys", nullptr},
    // The one manifest channel taken, unless the build names its own (not set: any).
    {"manifest_channel", ""},
    // Downloads at once (a whole number; not set: the built-in number) and the download rate
    // cap for a whole run ("500K", "4M" or bytes a second; not set: none).
    {"download_jobs", 0},
    {"download_rate_limit", ""},
};

// Defaults, overridden by the members of a known key in base_dir/launcher.cfg.json (null
// included, no kind test). A missing, unreadable, non-UTF-8, BOM-prefixed or non-JSON file, or
// one that is not an object, gives the defaults. Silent.
Config load_config(const std::filesystem::path& base_dir);

// Writes the known keys (cfg's value, else the default) to base_dir/launcher.cfg.json,
// replacing it whole (write_whole_file): two-blank indent, ASCII with \u escapes, no final
// line break. Failures are ignored; the old file then stays as it was.
void save_config(const std::filesystem::path& base_dir, const Config& cfg);

// The folder of the running executable; never the working directory. Empty when the system
// cannot tell where the executable lies.
std::filesystem::path app_dir();

// The value of `key`, or nullptr.
const Json* config_value(const Config& cfg, std::string_view key);
// A flag is on exactly when its value is set (so the text "false" turns it on).
bool config_flag(const Config& cfg, std::string_view key);

}  // namespace vel
