// Content-defined chunking (FastCDC style): a gear hash rolled over the bytes decides where a
// chunk ends, so an insertion or deletion moves only the boundaries around it; every boundary
// after it comes back in step. Normalised chunking (a harder condition before the normal size,
// an easier one after it) keeps chunk lengths close to the normal size.
// The publisher and the launcher must cut alike: the gear table and the cut rule are part of
// the index format and never change without a new format tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "core/run/cancel.hpp"

namespace vel::delta {

struct ChunkParams {
    std::uint32_t min = 0;     // no chunk is shorter, except a file's last
    std::uint32_t normal = 0;  // the harder condition holds up to here (a power of two)
    std::uint32_t max = 0;     // no chunk is longer
    bool operator==(const ChunkParams&) const = default;
};

// Chosen by measurement (bench/README.md, "Chunk sizes"): the mean chunk comes out near
// 9.5 KiB, so a rewritten 64 KiB region costs about one small chunk beside it, and the index
// (10 bytes a chunk) about 0.1 % of its file. Larger chunks cost more in fetched bytes than they
// save in index bytes; smaller ones the reverse.
inline constexpr ChunkParams DEFAULT_CHUNKS{4 * 1024, 8 * 1024, 64 * 1024};

// Sizes a launcher accepts from an index: a crafted one must not make it hold huge chunks or
// chunk a file into single bytes.
inline constexpr std::uint32_t MIN_CHUNK_FLOOR = 256;
inline constexpr std::uint32_t MAX_CHUNK_CEILING = 16 * 1024 * 1024;
bool usable(const ChunkParams& params);

// The length of the chunk that begins at data[0]. `n` is what is available: at least
// params.max bytes, or everything up to the end of the file.
std::size_t cut_point(const ChunkParams& params, const std::uint8_t* data, std::size_t n);

// Reads into the buffer: the count read, 0 at the end. Raises on a failure.
using ReadFn = std::function<std::size_t(std::uint8_t* buffer, std::size_t n)>;
// Each chunk in order with its offset; the bytes stay valid during the call only.
using ChunkFn = std::function<void(std::uint64_t offset, std::span<const std::uint8_t> bytes)>;

// Chunks a stream of any length with a buffer of about 1 MiB + params.max. Raises Cancelled
// when `cancel` is found set between two reads.
void chunk_stream(const ChunkParams& params, const ReadFn& read, const ChunkFn& on_chunk,
                  const CancelFlag* cancel = nullptr);

}  // namespace vel::delta
