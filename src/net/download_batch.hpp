// Several verified downloads at once, each by the rules of download_to, on the calling thread's
// libcurl multi handle. Items are started in index order as slots free up; their ends come back
// in whatever order the transfers finish, and putting them in order is the caller's business.
// Transient failures are tried again after a pause, and all transfers share one rate cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/run/cancel.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "net/range_download.hpp"
#include "net/rate_limit.hpp"

namespace vel {

// One file of a batch.
struct BatchItem {
    std::string url;
    std::filesystem::path dest;
    std::string sha256;
    std::optional<std::int64_t> size;
    std::filesystem::path part;  // empty: dest + ".part"
    // Set: only these bytes of the file at `url` (whose size is `size`) are fetched into the
    // same place of `part`, an existing file (see RangeDownload); nothing is verified or
    // renamed, and `dest` and `sha256` are not used. Ranges of one file may run at once.
    std::optional<ByteRange> range = std::nullopt;
};

// Another attempt after a transient failure: `retries` more at most, the first after
// `first_delay`, each further one after twice the one before, none after more than
// `longest_delay`; a server's Retry-After is followed up to `longest_wait`.
struct RetryPolicy {
    int retries = 0;
    std::chrono::milliseconds first_delay{500};
    std::chrono::milliseconds longest_delay{8000};
    std::chrono::seconds longest_wait{60};
};

// What the launcher's own downloads use: three more attempts, after 0.5, 1 and 2 seconds
// (or what the server asks for, up to a minute).
inline const RetryPolicy DEFAULT_RETRY{3, std::chrono::milliseconds(500),
                                       std::chrono::milliseconds(8000), std::chrono::seconds(60)};

struct BatchOptions {
    unsigned jobs = 1;  // transfers at once; 0 counts as 1
    const CancelFlag* cancel = nullptr;
    ByteCallback on_bytes;  // every piece of every transfer
    std::chrono::milliseconds timeout = NET_TIMEOUT;
    RetryPolicy retry;
    std::uint64_t min_free = MIN_FREE_BYTES;
    bool resume = false;  // see DownloadOptions::resume
    // The cap shared by every transfer of the run (several batches may share it); nullptr:
    // none.
    RateCap* rate = nullptr;
};

// Item `index` to fetch, or nothing when the caller settled it without a download. Called in
// index order, each index once, when a transfer slot is free.
using BatchNextFn = std::function<std::optional<BatchItem>(std::size_t index)>;
// How item `index` ended: `failure` as download_to returns it, or `raised` when its folder
// could not be made (what download_to raises). In any order.
using BatchDoneFn = std::function<void(std::size_t index, std::optional<std::string> failure,
                                       std::exception_ptr raised)>;

// Runs items 0..count-1. Once the cancel flag is set no further item starts, running ones end
// with "dibatalkan", and the call returns; items that got no `done` were not attempted.
// Two items with the same partial file never run at once: the later waits for the earlier.
void download_batch(std::size_t count, const BatchNextFn& next, const BatchDoneFn& done,
                    const BatchOptions& options);

}  // namespace vel
