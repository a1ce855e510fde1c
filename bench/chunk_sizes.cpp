// Chunk sizes chosen by measurement (bench/README.md, "Chunk sizes"). For every candidate:
//   chunk_sizes FILE...            mean and spread of the chunk lengths, index cost, speed;
//   chunk_sizes --delta OLD NEW... (pairs) what a delta update of each NEW from its OLD costs:
//                                  the bytes fetched plus the index, against the bytes changed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "delta/chunk_index.hpp"
#include "delta/rebuild_plan.hpp"

namespace {

using namespace vel::delta;

// Each row is {min, normal, max} in the order the reports print them, and both modes index every
// file once for each of these seven rows.
const ChunkParams CANDIDATES[] = {
    {2048, 8192, 65536},   {4096, 8192, 65536},    {4096, 16384, 65536},   {8192, 16384, 65536},
    {8192, 32768, 131072}, {16384, 32768, 131072}, {32768, 65536, 262144},
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// index_file is the only call inside the timed span, so the MB/s figure is the indexing speed
// alone. Index cost is the total encoded index size over the total file size, summed across all
// the files.
void lengths(int count, char** files) {
    for (const auto& p : CANDIDATES) {
        double n = 0, sum = 0, sq = 0, bytes = 0, index_bytes = 0, seconds = 0;
        for (int i = 0; i < count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const ChunkIndex index = index_file(files[i], p);
            seconds += seconds_since(start);
            // Writing c + 1 < size avoids size() - 1, which would wrap when a file gives no
            // chunks; in that case the loop simply does not run.
            for (std::size_t c = 0; c + 1 < index.chunks.size(); ++c) {  // the last is a rest
                n += 1;
                sum += index.chunks[c].length;
                // The squares feed sd = sqrt(sq/n - mean²). For example, lengths 4096 and 12288
                // give a mean of 8192, sq/n of 83886080 and mean² of 67108864, so sd =
                // sqrt(16777216) = 4096.
                sq += double(index.chunks[c].length) * index.chunks[c].length;
            }
            bytes += double(index.file_size);
            index_bytes += double(encode_index(index).size());
        }
        const double mean = sum / n;
        std::printf(
            "min %6u normal %6u max %6u: mean %7.0f  sd %7.0f  chunks %8.0f  index %.3f %%"
            "  %.0f MB/s\n",
            p.min, p.normal, p.max, mean, std::sqrt(sq / n - mean * mean), n,
            100.0 * index_bytes / bytes, bytes / seconds / 1e6);
    }
}

// Arguments are read as (OLD, NEW) pairs, and a lone last file is skipped by i + 1 < count. The
// sum column is the fetched bytes plus the encoded NEW index, which together make up the whole
// delta download.
void deltas(int count, char** files) {
    for (const auto& p : CANDIDATES) {
        double fetched = 0, index_bytes = 0, ranges = 0, size = 0;
        for (int i = 0; i + 1 < count; i += 2) {
            const ChunkIndex old_index = index_file(files[i], p);
            const ChunkIndex new_index = index_file(files[i + 1], p);
            const RebuildPlan plan = plan_rebuild(new_index, old_index.chunks);
            fetched += double(plan.fetched);
            ranges += double(plan.fetch.size());
            index_bytes += double(encode_index(new_index).size());
            size += double(new_index.file_size);
        }
        std::printf(
            "min %6u normal %6u max %6u: fetched %9.0f  index %8.0f (%.3f %%)"
            "  sum %9.0f  ranges %5.0f\n",
            p.min, p.normal, p.max, fetched, index_bytes, 100.0 * index_bytes / size,
            fetched + index_bytes, ranges);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --delta counts only as the first argument. Without it, every argument is a file for the
    // length report.
    if (argc > 1 && std::strcmp(argv[1], "--delta") == 0) {
        deltas(argc - 2, argv + 2);
    } else {
        lengths(argc - 1, argv + 1);
    }
}
