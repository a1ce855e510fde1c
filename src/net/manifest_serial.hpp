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

// What the state file holds. Blanks around the number are fine (an editor's line end, a
// space); anything else there, a number past the largest serial, a link, a folder or any other
// entry that is no regular file, or a file that cannot be read is Unreadable: the memory is
// lost, which the caller must say rather than take the file for absent.
struct SerialState {
    enum class Kind { Absent, Held, Unreadable };
    Kind kind = Kind::Absent;
    std::int64_t serial = 0;  // Held
    std::string why;          // Unreadable: what was found there
};
SerialState read_serial_state(const std::filesystem::path& file);

// The serial stored in `file` when it holds one.
std::optional<std::int64_t> read_accepted_serial(const std::filesystem::path& file);

// Stores `serial` unless the file already holds one as high (another launcher may have been
// quicker). Written through "<file>.tmp" and a rename, which replaces a link or an unreadable
// file whole and fails on a folder; returns the failure text, or nothing.
std::optional<std::string> store_accepted_serial(const std::filesystem::path& file,
                                                 std::int64_t serial);

}  // namespace vel
