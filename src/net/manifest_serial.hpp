// Rollback and freeze protection of signed manifests: the `manifest_serial` and `expires`
// members, and the small state file in the game folder that remembers the highest serial the
// launcher has accepted there (protected like the hash cache, replaced whole).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// `expires` is written "YYYY-MM-DDTHH:MM:SSZ" (UTC). Seconds since 1970-01-01T00:00:00Z, or
// nothing for any other spelling or an impossible date or time.
std::optional<std::int64_t> parse_utc_time(std::string_view text);
// The same form back.
std::string format_utc_time(std::int64_t seconds);

// The serial stored in `file`: nothing when there is none (no file yet, or one that cannot be
// read or does not hold a serial).
std::optional<std::int64_t> read_accepted_serial(const std::filesystem::path& file);

// Stores `serial` unless the file already holds one as high (another launcher may have been
// quicker). Written through "<file>.tmp" and a rename; returns the failure text, or nothing.
std::optional<std::string> store_accepted_serial(const std::filesystem::path& file,
                                                 std::int64_t serial);

}  // namespace vel
