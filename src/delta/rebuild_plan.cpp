/*
 * Plans how to rebuild a new file from an older local copy and checks fetched ranges afterwards.
 * plan_rebuild walks the wanted index in file order, looks each digest up among the local chunks,
 * and appends each chunk to the previous step or range when it continues it. range_intact re-reads
 * a range chunk by chunk and compares each chunk's digest with the index.
 */
#include "delta/rebuild_plan.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace vel::delta {
namespace {

struct DigestHash {
    std::size_t operator()(const ChunkDigest& d) const noexcept {
        std::size_t h = 0;
        // Packs the first sizeof(std::size_t) digest bytes, big-endian, into the hash.
        for (std::size_t i = 0; i < sizeof(h); ++i) h = (h << 8) | d[i];
        return h;
    }
};

}  // namespace

RebuildPlan plan_rebuild(const ChunkIndex& wanted, const std::vector<IndexedChunk>& local,
                         std::uint64_t max_range) {
    // The first place of each local chunk; a digest match with another length is no match.
    std::unordered_map<ChunkDigest, const IndexedChunk*, DigestHash> have;
    have.reserve(local.size());
    // try_emplace keeps the first local chunk with each digest, so later duplicates are ignored.
    for (const auto& chunk : local) have.try_emplace(chunk.digest, &chunk);

    RebuildPlan plan;
    for (const auto& chunk : wanted.chunks) {
        const auto found = have.find(chunk.digest);
        std::optional<std::uint64_t> from;
        if (found != have.end() && found->second->length == chunk.length)
            from = found->second->offset;
        RebuildStep* last = plan.steps.empty() ? nullptr : &plan.steps.back();
        // A copy joins only if it continues the previous copy in the older file: a copy of 50
        // bytes from 100 joins a chunk found at 150.
        const bool joins = last && last->local_at.has_value() == from.has_value() &&
                           (!from || *last->local_at + last->length == *from);
        if (joins) {
            last->length += chunk.length;
        } else {
            plan.steps.push_back({chunk.offset, chunk.length, from});
        }
        if (from) {
            plan.reused += chunk.length;
            continue;
        }
        plan.fetched += chunk.length;
        // Split only between chunks, so that each range can be checked on its own.
        FetchRange* range = plan.fetch.empty() ? nullptr : &plan.fetch.back();
        // A chunk longer than max_range still gets a range of its own.
        if (range && range->from + range->length == chunk.offset &&
            range->length + chunk.length <= max_range) {
            range->length += chunk.length;
        } else {
            plan.fetch.push_back({chunk.offset, chunk.length});
        }
    }
    return plan;
}

bool range_intact(const ChunkIndex& wanted, const FetchRange& range, const ReadAtFn& read_at) {
    // The chunks are back to back: find the first that starts at the range.
    const auto first =
        std::lower_bound(wanted.chunks.begin(), wanted.chunks.end(), range.from,
                         [](const IndexedChunk& c, std::uint64_t at) { return c.offset < at; });
    std::unique_ptr<std::uint8_t[]> buffer;
    std::uint32_t capacity = 0;
    std::uint64_t covered = 0;
    // A range that does not start and end on chunk boundaries fails the offset test or the final
    // total.
    for (auto it = first; it != wanted.chunks.end() && covered < range.length; ++it) {
        if (it->offset != range.from + covered) return false;
        // The buffer is reallocated only when a chunk is longer than any seen so far.
        if (it->length > capacity) {
            capacity = it->length;
            buffer = std::make_unique<std::uint8_t[]>(capacity);
        }
        if (!read_at(it->offset, buffer.get(), it->length)) return false;
        if (chunk_digest({buffer.get(), it->length}) != it->digest) return false;
        covered += it->length;
    }
    return covered == range.length;
}

}  // namespace vel::delta
