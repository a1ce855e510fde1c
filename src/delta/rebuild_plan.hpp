// How to build a new file from an older copy on disk: every chunk of the new file's index that
// the older copy also holds is copied from there, the others are fetched from the server with
// HTTP Range. Adjacent fetched chunks are joined into one range, and so are adjacent copies.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "delta/chunk_index.hpp"

namespace vel::delta {

// One stretch of the new file, in order: copied from the older copy at `local_at`, or (nothing)
// fetched.
struct RebuildStep {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
    std::optional<std::uint64_t> local_at;
};

// Bytes [from, from + length) of the new file, fetched with one Range request.
struct FetchRange {
    std::uint64_t from = 0;
    std::uint64_t length = 0;
    std::uint64_t last() const { return from + length - 1; }
};

struct RebuildPlan {
    std::vector<RebuildStep> steps;
    std::vector<FetchRange> fetch;
    std::uint64_t fetched = 0;  // bytes to fetch
    std::uint64_t reused = 0;   // bytes copied from the older copy
};

// A joined range is split (between chunks) before it grows past this length, so that a big new
// stretch (an appended tail) comes down over several connections at once and a retry costs little.
inline constexpr std::uint64_t MAX_RANGE = 4 * 1024 * 1024;

// `local`: the chunks of the older copy, cut with wanted.params.
RebuildPlan plan_rebuild(const ChunkIndex& wanted, const std::vector<IndexedChunk>& local,
                         std::uint64_t max_range = MAX_RANGE);

// Reads `n` bytes at `offset` of the file being built; false when it cannot.
using ReadAtFn = std::function<bool(std::uint64_t offset, std::uint8_t* buffer, std::size_t n)>;

// True when the bytes of `range` in the file being built match the index's chunks there. Tells
// a range that arrived whole (or an earlier run's) from one that must be fetched again.
bool range_intact(const ChunkIndex& wanted, const FetchRange& range, const ReadAtFn& read_at);

}  // namespace vel::delta
