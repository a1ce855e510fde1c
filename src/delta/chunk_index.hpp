// The chunk index of one file: how the publisher cut it (chunk sizes) and, per chunk, its
// length and a digest (the first 8 bytes of its SHA-256). Eight bytes only tell the player's
// chunks apart: the rebuilt file's whole SHA-256, from the manifest, still decides, so a chance
// match costs a whole download, never a wrong file. Published as a file of its own, named by its
// SHA-256, that the file's manifest entry names with digest and size, so a signed manifest covers
// it.
//
// Binary form, little-endian: "VELCIDX1", min, normal, max (u32 each), file size (u64), chunk
// count (u64), then per chunk its length (LEB128, 2 bytes at these sizes) and digest (8 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/run/cancel.hpp"
#include "delta/chunker.hpp"

namespace vel::delta {

inline constexpr std::size_t CHUNK_DIGEST_BYTES = 8;
using ChunkDigest = std::array<std::uint8_t, CHUNK_DIGEST_BYTES>;

ChunkDigest chunk_digest(std::span<const std::uint8_t> bytes);

struct IndexedChunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    ChunkDigest digest{};
};

struct ChunkIndex {
    ChunkParams params;
    std::uint64_t file_size = 0;
    std::vector<IndexedChunk> chunks;  // in file order, back to back
};

// Files smaller than this get no index: their whole download costs less than the extra round
// trips and the local chunking of a delta (bench/README.md, "Chunk sizes").
inline constexpr std::uint64_t INDEX_THRESHOLD = 1024 * 1024;

// Chunks and digests a stream (see chunk_stream).
ChunkIndex index_stream(const ChunkParams& params, const ReadFn& read,
                        const CancelFlag* cancel = nullptr);
// The same for a file, read in pieces. Raises std::system_error when it cannot be read.
ChunkIndex index_file(const std::filesystem::path& path, const ChunkParams& params,
                      const CancelFlag* cancel = nullptr);

std::string encode_index(const ChunkIndex& index);
// Nothing for anything but a well-formed index: another tag, unusable sizes, chunks outside
// them (only the last may be short), lengths that do not add up to the file size, or bytes
// left over. A launcher never trusts an index further than this.
std::optional<ChunkIndex> decode_index(std::string_view bytes);

}  // namespace vel::delta
