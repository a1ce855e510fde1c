// Files the last applied manifest listed (update/installed.hpp) that the current one no longer
// names: planning finds them and whether each still holds the digest it was installed with;
// applying removes those that do and leaves those the player changed. A file that no version
// listed is never touched here, and nothing is looked at for a manifest that accepts no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/hashing/hash_cache.hpp"
#include "core/hashing/sha256.hpp"
#include "core/run/cancel.hpp"
#include "core/run/log.hpp"
#include "net/manifest.hpp"
#include "platform/platform.hpp"
#include "update/installed.hpp"

namespace vel {

struct DroppedFile {
    std::string path;
    DigestBytes sha256{};     // as the last manifest listed it
    bool unchanged = false;   // still that content, a regular file with no link on its way
    platform::FileStat seen;  // its size and time when found unchanged
};

struct InstalledSurvey {
    // The record lists exactly the files this manifest accepts, in order: nothing to write.
    bool current = false;
    std::vector<DroppedFile> dropped;  // in the record's order; files gone from disk left out
};

// The record of `game_dir` against `manifest` (which accepts at least one file). Each dropped
// file is judged by the hash cache when it vouches for it, else by reading it. Nothing when
// the cancel flag stopped it.
std::optional<InstalledSurvey> survey_installed(const Manifest& manifest,
                                                const std::filesystem::path& game_dir,
                                                HashCache& cache, const CancelFlag* cancel);

// True when some dropped file is to be removed.
bool any_removable(const InstalledSurvey& survey);

struct DroppedOutcome {
    std::int64_t removed = 0;
    std::unordered_set<std::string> gone;  // the paths removed
    std::vector<InstalledFile> left;       // unchanged but not removable now: remembered on
};

// Removes each unchanged dropped file that still holds its digest, never through a link, with
// the folders above it that it leaves empty, and reports every dropped file through `log`: "−"
// for a removed one, "!" for one kept.
DroppedOutcome remove_dropped(const std::vector<DroppedFile>& dropped,
                              const std::filesystem::path& game_dir, HashCache& cache,
                              const LogSink& log);

}  // namespace vel
