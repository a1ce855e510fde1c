#include "core/hashing/sha256_many.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/hashing/sha256.hpp"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define VEL_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace vel {

#ifdef VEL_SHA_EXTENSIONS
namespace {

// Built for processors with the SHA extensions (and the SSE4.1 they come with); called only
// after sha_extensions() has said yes.
#define VEL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define VEL_INLINE __attribute__((always_inline)) inline

bool sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = (b >> 29) & 1;
    return ssse3 && sse41 && sha;
}

alignas(16) constexpr std::uint32_t ROUND_CONSTANTS[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::uint32_t INITIAL_STATE[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One message's working registers: the state as the round instruction wants it (ABEF, CDGH)
// and the last sixteen message words, four to a register.
struct Registers {
    __m128i abef, cdgh;
    __m128i words[4];
};

VEL_SHA_TARGET VEL_INLINE __m128i load(const void* at) {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
}

VEL_SHA_TARGET VEL_INLINE void load_state(Registers& l, const std::uint32_t* state) {
    const __m128i dcba = _mm_shuffle_epi32(load(state), 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(load(state + 4), 0x1B);
    l.abef = _mm_alignr_epi8(dcba, efgh, 8);
    l.cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
}

VEL_SHA_TARGET VEL_INLINE void store_state(const Registers& l, std::uint32_t* state) {
    const __m128i feba = _mm_shuffle_epi32(l.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(l.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// Rounds 4G to 4G+3 of one block, and the message schedule that later rounds need.
template <int G>
VEL_SHA_TARGET VEL_INLINE void rounds(Registers& l, const std::uint8_t* block) {
    if constexpr (G < 4) {
        const __m128i big_endian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
        l.words[G] = _mm_shuffle_epi8(load(block + 16 * G), big_endian);
    }
    __m128i message = _mm_add_epi32(
        l.words[G % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(ROUND_CONSTANTS + 4 * G)));
    l.cdgh = _mm_sha256rnds2_epu32(l.cdgh, l.abef, message);
    if constexpr (G >= 3 && G <= 14) {
        __m128i& next = l.words[(G + 1) % 4];
        next = _mm_add_epi32(next, _mm_alignr_epi8(l.words[G % 4], l.words[(G + 3) % 4], 4));
        next = _mm_sha256msg2_epu32(next, l.words[G % 4]);
    }
    message = _mm_shuffle_epi32(message, 0x0E);
    l.abef = _mm_sha256rnds2_epu32(l.abef, l.cdgh, message);
    if constexpr (G >= 1 && G <= 12)
        l.words[(G + 3) % 4] = _mm_sha256msg1_epu32(l.words[(G + 3) % 4], l.words[G % 4]);
}

// A message as the rounds see it: its whole blocks where they lie, then its last one or two
// blocks (the bytes left over, the padding and the length) from `tail`.
struct Message {
    std::uint32_t state[8];
    const std::uint8_t* at;   // the next block
    std::size_t left;         // blocks in this run, from `at` on
    std::size_t tail_blocks;  // still to come after this run (0 once in the tail)
    std::size_t index;        // in the messages hashed together
    alignas(16) std::uint8_t tail[128];

    void begin(std::string_view bytes, std::size_t i) {
        std::memcpy(state, INITIAL_STATE, sizeof state);
        index = i;
        const std::size_t whole = bytes.size() / 64, rest = bytes.size() % 64;
        tail_blocks = rest < 56 ? 1 : 2;
        std::memset(tail, 0, sizeof tail);
        if (rest > 0) std::memcpy(tail, bytes.data() + whole * 64, rest);
        tail[rest] = 0x80;
        // The length in bits, big-endian, in one store.
        const std::uint64_t bits = __builtin_bswap64(static_cast<std::uint64_t>(bytes.size()) * 8);
        std::memcpy(tail + tail_blocks * 64 - 8, &bits, 8);
        at = reinterpret_cast<const std::uint8_t*>(bytes.data());
        left = whole;
        if (left == 0) step(0);
    }

    // Past `count` more blocks of this run; true once the last block is done.
    bool step(std::size_t count) {
        left -= count;
        at += 64 * count;
        if (left > 0) return false;
        if (tail_blocks == 0) return true;
        at = tail;
        left = tail_blocks;
        tail_blocks = 0;
        return false;
    }

    std::array<char, 64> hex() const {
        DigestBytes bytes;
        for (int k = 0; k < 8; ++k)
            for (int j = 0; j < 4; ++j)
                bytes[4 * k + j] = static_cast<std::uint8_t>(state[k] >> (24 - 8 * j));
        return digest_hex(bytes);
    }
};

// All 64 rounds of one block of each of N messages, their instructions interleaved: while one
// message's round waits for the previous one's result, the others' rounds run.
template <int N, int G = 0>
VEL_SHA_TARGET VEL_INLINE void rounds_of(Registers (&lanes)[N],
                                         const std::uint8_t* const (&blocks)[N]) {
    if constexpr (G < 16) {
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k) rounds<G>(lanes[k], blocks[k]);
        rounds_of<N, G + 1>(lanes, blocks);
    }
}

// The next `count` blocks of each of N messages.
template <int N>
VEL_SHA_TARGET void compress(Message* const* messages, std::size_t count) {
    Registers lanes[N];
    const std::uint8_t* blocks[N];
    for (int k = 0; k < N; ++k) {
        load_state(lanes[k], messages[k]->state);
        blocks[k] = messages[k]->at;
    }
    for (; count > 0; --count) {
        __m128i abef[N], cdgh[N];
        for (int k = 0; k < N; ++k) {
            abef[k] = lanes[k].abef;
            cdgh[k] = lanes[k].cdgh;
        }
        rounds_of(lanes, blocks);
        for (int k = 0; k < N; ++k) {
            lanes[k].abef = _mm_add_epi32(lanes[k].abef, abef[k]);
            lanes[k].cdgh = _mm_add_epi32(lanes[k].cdgh, cdgh[k]);
            blocks[k] += 64;
        }
    }
    for (int k = 0; k < N; ++k) store_state(lanes[k], messages[k]->state);
}

// Up to LANES messages at a time (four interleave best here: about 1.8 times one message's rate,
// two give 1.5); when one ends, its place goes to the next, so they run side by side whatever
// their sizes. The longest go first (up to ORDERED messages at a time): what runs with fewer
// lanes at the end, when no message is left to take a place, is then as short as it can be.
constexpr int LANES = 4;
constexpr std::size_t ORDERED = 64;

void hash_in_order(std::span<const std::string_view> messages, std::span<const std::uint8_t> order,
                   std::span<std::array<char, 64>> out) {
    Message slots[LANES];
    Message* running[LANES];
    int live = 0;
    std::size_t next = 0;
    for (; live < LANES && next < order.size(); ++live, ++next) {
        slots[live].begin(messages[order[next]], order[next]);
        running[live] = &slots[live];
    }
    while (live > 0) {
        std::size_t count = running[0]->left;
        for (int k = 1; k < live; ++k) count = std::min(count, running[k]->left);
        switch (live) {
            case 4:
                compress<4>(running, count);
                break;
            case 3:
                compress<3>(running, count);
                break;
            case 2:
                compress<2>(running, count);
                break;
            default:
                compress<1>(running, count);
                break;
        }
        for (int k = 0; k < live;) {
            Message& m = *running[k];
            if (!m.step(count)) {
                ++k;
            } else {
                out[m.index] = m.hex();
                if (next < order.size()) {
                    m.begin(messages[order[next]], order[next]);
                    ++next;
                    ++k;
                } else {
                    // The last running message takes this place; it has not stepped yet.
                    running[k] = running[--live];
                }
            }
        }
    }
}

void hash_side_by_side(std::span<const std::string_view> messages,
                       std::span<std::array<char, 64>> out) {
    for (std::size_t first = 0; first < messages.size(); first += ORDERED) {
        const std::size_t count = std::min(ORDERED, messages.size() - first);
        std::array<std::uint8_t, ORDERED> order;
        for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint8_t>(i);
        const auto these = messages.subspan(first, count);
        std::sort(order.begin(), order.begin() + count, [&](std::uint8_t x, std::uint8_t y) {
            return these[x].size() > these[y].size();
        });
        hash_in_order(these, std::span(order.data(), count), out.subspan(first, count));
    }
}

}  // namespace

#else

namespace {
bool sha_extensions() {
    return false;
}
}  // namespace

#endif

bool sha256_side_by_side() {
    static const bool yes = sha_extensions();
    return yes;
}

void sha256_many(std::span<const std::string_view> messages, std::span<std::array<char, 64>> out) {
#ifdef VEL_SHA_EXTENSIONS
    if (sha256_side_by_side()) return hash_side_by_side(messages, out);
#endif
    for (std::size_t i = 0; i < messages.size(); ++i) out[i] = sha256_of(messages[i]);
}

}  // namespace vel
