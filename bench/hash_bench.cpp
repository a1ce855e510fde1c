// The digests of a cold check's read batches on one core: sha256_many (up to four messages side
// by side where the processor has SHA extensions) against OpenSSL one message after the other,
// same bytes, same run.
//
//   hash_bench [small]
//
// Batches as the planning threads fill them: up to 32 files and 1 MiB, sizes drawn as
// bench/gen_game.py draws them (70 % 0.1-4 KiB, 25 % 4-32 KiB, 5 % 32-256 KiB; "small": only
// the first kind, as its million-file folders).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "core/hashing/sha256_many.hpp"

namespace {

std::size_t file_size(std::mt19937_64& rng, bool small) {
    const double r = small ? 0.0 : std::uniform_real_distribution<double>(0, 1)(rng);
    const auto between = [&](std::size_t lo, std::size_t hi) {
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
    };
    if (r < 0.70) return between(100, 4096);
    if (r < 0.95) return between(4096, 32768);
    return between(32768, 262144);
}

using Batch = std::vector<std::string_view>;

// MiB/s of the best of five runs, each over the batches again and again up to 1 GiB.
double best_rate(const std::vector<Batch>& batches, std::size_t bytes, void (*hash)(const Batch&)) {
    double best = 0;
    const std::size_t rounds = std::max<std::size_t>(1, (1u << 30) / bytes);
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t r = 0; r < rounds; ++r)
            for (const Batch& b : batches) hash(b);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, static_cast<double>(bytes * rounds) / s / 1048576);
    }
    return best;
}

std::array<std::array<char, 64>, 64> sink;

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc > 1 && std::string_view(argv[1]) == "small";
    std::mt19937_64 rng(1);
    // 8 MiB of bytes cut into batches, hashed again and again: in the processor's cache, as a
    // batch is when its files have just been read into their buffer.
    std::string data(8u << 20, '\0');
    for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(data.data() + i, &v, 8);
    }
    std::vector<Batch> batches;
    std::size_t at = 0, bytes = 0;
    for (;;) {
        Batch batch;
        std::size_t held = 0;
        while (batch.size() < 32) {
            const std::size_t n = file_size(rng, small);
            if (held + n + 1 > (1u << 20) || at + n > data.size()) break;
            batch.emplace_back(data.data() + at, n);
            at += n;
            held += n + 1;
        }
        if (batch.empty()) break;
        bytes += held - batch.size();
        batches.push_back(std::move(batch));
    }
    const double many = best_rate(batches, bytes, [](const Batch& b) {
        vel::sha256_many(b, std::span(sink.data(), b.size()));
    });
    const double openssl = best_rate(batches, bytes, [](const Batch& b) {
        for (std::size_t i = 0; i < b.size(); ++i) sink[i] = vel::sha256_of(b[i]);
    });
    std::printf("== hashing read batches on one core (%s sizes, %zu batches), best of 5\n",
                small ? "small" : "mixed", batches.size());
    std::printf("  %-36s %7.0f MiB/s\n",
                vel::sha256_side_by_side() ? "sha256_many, side by side"
                                           : "sha256_many, OpenSSL one by one",
                many);
    std::printf("  %-36s %7.0f MiB/s   ratio %.2f\n", "OpenSSL, one by one", openssl,
                many / openssl);
}
