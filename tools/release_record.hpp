// A content folder remembers what its release published, so that the next release into the
// same folder can take away exactly what only the earlier one wrote and nothing else that lives
// there (a news feed, pictures, files of the web server's own).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel::publish {

// The record, beside manifest.json: {"files": [every file the release wrote, relative]}.
inline constexpr std::string_view RECORD_NAME = ".vel_published.json";

struct EarlierRelease {
    std::vector<std::string> files;  // relative to the content folder
    std::string game_version;        // as its manifest.json says, or empty
};

// What an earlier release published in `out`: its record; without one (a folder published by
// an older tool), manifest.json itself, the signature and what the manifest lists. Nothing when
// `out` holds neither a record nor a manifest.
std::optional<EarlierRelease> read_earlier_release(const std::filesystem::path& out);

// Writes the record of `written` (replaced whole). Returns the failure text, or nothing.
std::optional<std::string> write_release_record(const std::filesystem::path& out,
                                                const std::vector<std::string>& written);

// Removes the regular files of `earlier` that `written` does not hold, and the folders that
// leaves empty; never follows a link nor leaves `out`. Returns the removed paths; failures go
// to `failures` as "path: why".
std::vector<std::string> remove_left_over(const std::filesystem::path& out,
                                          const EarlierRelease& earlier,
                                          const std::vector<std::string>& written,
                                          std::vector<std::string>& failures);

}  // namespace vel::publish
