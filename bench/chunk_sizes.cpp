// Chunk lengths on real files: mean, spread and index cost for several chunk sizes, so that the
// sizes are chosen on measured lengths, not on the parameters' names (bench/README.md).
// usage: chunk_sizes FILE... (each chunked with every candidate)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "delta/chunk_index.hpp"

int main(int argc, char** argv) {
    using namespace vel::delta;
    const ChunkParams candidates[] = {
        {2048, 8192, 65536},   {8192, 16384, 65536},   {16384, 32768, 131072},
        {8192, 32768, 131072}, {32768, 65536, 262144}, {16384, 65536, 262144},
    };
    for (const auto& p : candidates) {
        double n = 0, sum = 0, sq = 0, bytes = 0, seconds = 0;
        for (int i = 1; i < argc; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const ChunkIndex index = index_file(argv[i], p);
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            for (std::size_t c = 0; c + 1 < index.chunks.size(); ++c) {  // the last is a rest
                n += 1;
                sum += index.chunks[c].length;
                sq += double(index.chunks[c].length) * index.chunks[c].length;
            }
            bytes += double(index.file_size);
        }
        const double mean = sum / n;
        std::printf(
            "min %6u normal %6u max %6u: mean %8.0f  sd %8.0f  chunks %8.0f  index %.3f %%"
            "  %.0f MB/s\n",
            p.min, p.normal, p.max, mean, std::sqrt(sq / n - mean * mean), n,
            100.0 * (n * 20 + 36) / bytes, bytes / seconds / 1e6);
    }
}
