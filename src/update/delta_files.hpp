// Changed big files rebuilt from the older copy on disk: the file's chunk index is fetched and
// checked against the manifest, the older copy is chunked the same way (as a stream), and the
// new file is built in its partial file from the older copy's chunks plus the missing ones,
// fetched with HTTP Range through one batch of transfers (jobs, retries, rate cap). The SHA-256
// of the whole file decides, as for every download; the older copy is only read, and stays as
// it is until the new file is renamed over it.
//
// A file whose index is missing or bad, whose server does not serve ranges as asked, or whose
// rebuilt content does not match goes back to the caller to be downloaded whole: a delta never
// fails a file that a whole download would install. A transfer that breaks keeps the partial
// file when resuming: a later run checks the ranges already there against the index and
// fetches only the others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/run/cancel.hpp"
#include "net/download_batch.hpp"
#include "net/manifest.hpp"
#include "update/temp_names.hpp"

namespace vel {

// Worth a delta: a changed file with a chunk index whose older copy lies at its path.
bool delta_candidate(const FileEntry& entry);

struct DeltaRequest {
    std::filesystem::path game_dir;
    std::string base;  // download_base form
    const TempNames* temp = nullptr;
    bool resume = false;  // partial files named as resumable downloads, kept when cut
    BatchOptions batch;   // jobs, cancel, on_bytes (the bytes that travel), rate, retry
    // The bytes this run will move change by `delta` (an index, ranges instead of whole files).
    std::function<void(std::int64_t delta)> adjust_total;
};

struct DeltaResult {
    struct Installed {
        FileEntry entry;
        std::filesystem::path target;
        std::uint64_t fetched = 0;  // index and ranges that travelled in this run
        std::uint64_t reused = 0;   // bytes taken from the older copy
    };
    struct Failed {
        FileEntry entry;
        std::string failure;  // as download_to returns it
        std::string url;
    };
    struct Whole {
        FileEntry entry;
        std::string why;  // empty: nothing to say (no chunk in common, cancelled before it)
    };
    std::vector<Installed> installed;
    std::vector<Failed> failed;
    std::vector<Whole> whole;  // to download whole, in the order given
};

DeltaResult update_by_delta(const std::vector<FileEntry>& entries, const DeltaRequest& request);

}  // namespace vel
