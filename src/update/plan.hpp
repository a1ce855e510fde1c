// Compares the game folder with a manifest: which listed files are missing or differ, and on
// request which local files the manifest does not list. Reads a file only when the hash cache
// cannot vouch for it; hashes on a worker pool; results are consumed in manifest order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashing/hash_cache.hpp"
#include "core/json/json_values.hpp"
#include "core/run/cancel.hpp"
#include "core/run/log.hpp"
#include "net/manifest.hpp"
#include "update/dropped.hpp"

namespace vel {

enum class Verdict { Ditolak, Hilang, Beda, Sama };
// "ditolak", "hilang", "beda", "sama".
std::string_view verdict_word(Verdict verdict);

struct PlanRecord {
    std::vector<FileEntry> need;     // "hilang" / "beda", manifest order, `reason` set
    std::vector<std::string> extra;  // unlisted local files ("/" separated); walk order
    std::int64_t ok = 0;
    std::int64_t skipped = 0;  // manifest elements rejected before examination
    std::int64_t total = 0;    // accepted entries
    // The files the last applied manifest listed against this one (none when it accepts none).
    InstalledSurvey installed;
};

// Whether applying the plan changes the folder: files to fetch, unlisted files to delete, or
// files of the last version to take away.
bool needs_apply(const PlanRecord& plan);

using ProgressFn = std::function<void(std::size_t done, std::size_t total)>;

struct PlanOptions {
    LogSink log;
    ProgressFn progress;
    const CancelFlag* cancel = nullptr;
    unsigned workers = 0;  // 0: min(8, processors), 4 processors when unknown
    bool delete_extra = false;
    bool full = false;  // never consult the hash cache
    // Small files that must be hashed are opened and read many at a time where the system can
    // (Linux io_uring); off, or where it cannot, each is read by itself (as always on Windows).
    bool batch_reads = true;
    // Called on a pool thread with an entry's path after its file was found and before it is
    // read: tests change the file there.
    std::function<void(std::string_view path)> before_read;
};

unsigned default_workers();

// The per-entry step, run on a pool thread.
Verdict examine(const FileEntry& entry, const std::filesystem::path& game_dir, HashCache& cache,
                bool full);

// Nothing when cancelled. Saves the cache once after the last result (not after a cancel).
// A folder found to hold every accepted file, with nothing of the last version to take away,
// is remembered as installed from this manifest.
std::optional<PlanRecord> plan_update(const Manifest& manifest,
                                      const std::filesystem::path& game_dir, HashCache& cache,
                                      const PlanOptions& options = {});

}  // namespace vel
