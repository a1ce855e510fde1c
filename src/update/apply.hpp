// Carries out a plan: pulled bundles and single files, several transfers at once, each bundle
// extracted while the other transfers go on; then the members that failed extraction as single
// files, then deletion of unlisted files. Every installed file is recorded in the hash cache,
// saved once at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashing/hash_cache.hpp"
#include "core/json/json_values.hpp"
#include "core/run/cancel.hpp"
#include "core/run/log.hpp"
#include "net/download_batch.hpp"
#include "update/plan.hpp"

namespace vel {

// `done_units`: files that have ended so far, installed or failed, counted as each ends (not in
// the order of the report); every front end shows this count. Bytes count what arrived.
using ApplyProgressFn = std::function<void(std::int64_t done_units, std::int64_t total_units,
                                           std::int64_t done_bytes, std::int64_t total_bytes)>;
// Phase word "download" or "extract", and the bundle path.
using PhaseFn = std::function<void(std::string_view phase, const std::string& bundle)>;

// Transfers at once unless the player says otherwise (--jobs, download_jobs). On a server
// 20 ms away (bench/network.sh) 16 reach curl --parallel-max 8's time where 8 take 1.2-1.4
// times as long: each transfer spends most of its time waiting for an answer.
inline constexpr unsigned DEFAULT_DOWNLOAD_JOBS = 16;
inline constexpr unsigned MAX_DOWNLOAD_JOBS = 64;

struct ApplyOptions {
    LogSink log;
    ApplyProgressFn progress;
    const CancelFlag* cancel = nullptr;
    bool delete_extra = false;
    PhaseFn on_phase;
    // Transfers at once, bundles and single files alike. The log, the counts and the reasons
    // come out in the same order and wording whatever the number; only the time changes.
    unsigned jobs = 1;
    RetryPolicy retry;             // for every download of the run
    std::uint64_t rate_limit = 0;  // bytes a second for all downloads together; 0: no cap
    // Broken downloads keep their partial files for the next attempt or run (see
    // update/partials.hpp); stale ones are removed at the end.
    bool resume = false;
};

struct ApplyResult {
    std::int64_t updated = 0;          // files this run installed
    std::int64_t failed = 0;           // files this run could not install
    std::int64_t removed = 0;          // files of the last version this run took away
    std::vector<std::string> reasons;  // distinct friendly reasons, first-seen order
};

// `base_url` empty: the manifest's base_url is used.
ApplyResult apply_update(const PlanRecord& plan, const Manifest& manifest,
                         const std::filesystem::path& game_dir, std::string_view base_url,
                         HashCache& cache, const ApplyOptions& options = {});

}  // namespace vel
