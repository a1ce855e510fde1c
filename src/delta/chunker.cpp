#include "delta/chunker.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "core/config/constants.hpp"

namespace vel::delta {
namespace {

// 256 fixed pseudo-random words (splitmix64 from a fixed seed): part of the index format.
constexpr std::array<std::uint64_t, 256> make_gear() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x56454c4c4d4f5241ULL;
    for (auto& word : table) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        word = z ^ (z >> 31);
    }
    return table;
}
constexpr std::array<std::uint64_t, 256> GEAR = make_gear();

// The top `bits` bits: the hash is shifted left each byte, so its top bits depend on the last
// 64 bytes, its low bits only on the last few.
constexpr std::uint64_t top_mask(int bits) {
    return bits <= 0 ? 0 : ~0ULL << (64 - bits);
}

}  // namespace

bool usable(const ChunkParams& p) {
    return p.min >= MIN_CHUNK_FLOOR && p.min <= p.normal && p.normal <= p.max &&
           p.max <= MAX_CHUNK_CEILING && std::has_single_bit(p.normal);
}

std::size_t cut_point(const ChunkParams& p, const std::uint8_t* data, std::size_t n) {
    if (n <= p.min) return n;
    n = std::min<std::size_t>(n, p.max);
    // Normalisation level 2: four times harder before the normal size, four times easier after.
    const int bits = std::countr_zero(p.normal);
    const std::uint64_t hard = top_mask(bits + 2);
    const std::uint64_t easy = top_mask(bits - 2);
    const std::size_t normal = std::min<std::size_t>(n, p.normal);
    std::uint64_t hash = 0;
    std::size_t i = p.min;
    for (; i < normal; ++i) {
        hash = (hash << 1) + GEAR[data[i]];
        if ((hash & hard) == 0) return i + 1;
    }
    for (; i < n; ++i) {
        hash = (hash << 1) + GEAR[data[i]];
        if ((hash & easy) == 0) return i + 1;
    }
    return n;
}

void chunk_stream(const ChunkParams& params, const ReadFn& read, const ChunkFn& on_chunk,
                  const CancelFlag* cancel) {
    const std::size_t capacity = CHUNK + params.max;
    const auto buffer = std::make_unique<std::uint8_t[]>(capacity);
    std::size_t start = 0;  // first byte not yet chunked
    std::size_t end = 0;    // end of the bytes read
    std::uint64_t offset = 0;
    bool at_end = false;
    for (;;) {
        if (!at_end && end - start < params.max) {
            // Keep what is left at the front, then fill up.
            std::memmove(buffer.get(), buffer.get() + start, end - start);
            end -= start;
            start = 0;
            while (end < capacity) {
                if (cancelled(cancel)) throw Cancelled();
                const std::size_t got = read(buffer.get() + end, capacity - end);
                if (got == 0) {
                    at_end = true;
                    break;
                }
                end += got;
            }
        }
        if (start == end) return;
        const std::size_t len = cut_point(params, buffer.get() + start, end - start);
        on_chunk(offset, {buffer.get() + start, len});
        offset += len;
        start += len;
    }
}

}  // namespace vel::delta
