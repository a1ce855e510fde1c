// Takes the wanted members out of a downloaded bundle zip, each verified against its own
// entry's SHA-256 and moved over its target atomically. Unwanted members are never read.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/run/cancel.hpp"
#include "core/run/log.hpp"
#include "net/manifest.hpp"
#include "update/temp_names.hpp"

namespace vel {

// Relative path -> entry, in the order the caller filled it. Putting an existing path again
// replaces its entry in place.
class WantedMap {
  public:
    void put(const FileEntry& entry);
    const std::vector<std::pair<std::string, FileEntry>>& items() const { return items_; }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

  private:
    std::vector<std::pair<std::string, FileEntry>> items_;
    std::unordered_map<std::string, std::size_t> index_;  // path -> position in items_
};

struct ExtractResult {
    std::vector<std::string> done;                            // installed paths
    std::vector<std::pair<std::string, std::string>> failed;  // (path, reason)
    std::vector<std::string> stopped;  // left unattempted or abandoned because of a cancel
};

// Raised when the zip cannot be opened or is no zip. (A member whose folder cannot be made, or
// lies behind a link, fails alone.)
class ExtractError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A set `cancel` stops between members and between the pieces of a member; what is not
// installed by then is listed in `stopped` and its partial file removed.
ExtractResult extract_members(const std::filesystem::path& zip_path,
                              const std::filesystem::path& dest_dir, const WantedMap& wanted,
                              const LogSink& log = {}, const TempNames& temp = TempNames(),
                              const CancelFlag* cancel = nullptr);

}  // namespace vel
