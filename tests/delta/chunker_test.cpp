// The chunker, the index format and the rebuild plan, each driven alone on bytes in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "delta/chunk_index.hpp"
#include "delta/chunker.hpp"
#include "delta/rebuild_plan.hpp"

namespace vel::delta {
namespace {

// Small sizes so that a few hundred KiB give many chunks.
constexpr ChunkParams SMALL{1024, 4096, 16384};

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

ChunkIndex index_of(const std::string& data, const ChunkParams& params = SMALL,
                    std::size_t read_size = 777) {
    std::size_t at = 0;
    return index_stream(params, [&](std::uint8_t* buffer, std::size_t n) {
        n = std::min({n, read_size, data.size() - at});
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return n;
    });
}

std::set<std::uint64_t> ends_of(const ChunkIndex& index) {
    std::set<std::uint64_t> ends;
    for (const auto& c : index.chunks) ends.insert(c.offset + c.length);
    return ends;
}

TEST(Chunker, SameBytesCutAlikeWhateverTheReads) {
    const std::string data = random_bytes(300000, 1);
    const ChunkIndex a = index_of(data, SMALL, 1);
    const ChunkIndex b = index_of(data, SMALL, 1 << 20);
    ASSERT_EQ(ends_of(a), ends_of(b));
    EXPECT_EQ(encode_index(a), encode_index(b));
    EXPECT_GT(a.chunks.size(), 30u);
}

TEST(Chunker, SizesStayWithinMinAndMax) {
    // Random bytes, and runs of one byte where no content cut ever comes (max decides).
    const std::string mixed = random_bytes(200000, 2) + std::string(100000, 'a');
    const ChunkIndex index = index_of(mixed);
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const auto& c = index.chunks[i];
        EXPECT_LE(c.length, SMALL.max);
        if (i + 1 < index.chunks.size()) {
            EXPECT_GE(c.length, SMALL.min) << i;
        }
    }
    EXPECT_EQ(index.file_size, mixed.size());
    EXPECT_EQ(index.chunks.back().length, mixed.size() - index.chunks.back().offset);
}

TEST(Chunker, AnInsertionMovesNoOtherBoundary) {
    const std::string old_data = random_bytes(400000, 3);
    const std::size_t at = 100000;
    const std::string insert = random_bytes(300, 4);
    const std::string new_data = old_data.substr(0, at) + insert + old_data.substr(at);
    const auto old_ends = ends_of(index_of(old_data));
    const auto new_ends = ends_of(index_of(new_data));
    // Every boundary before the insertion stays; every one well after it comes back shifted.
    std::size_t before = 0, after = 0, after_matched = 0;
    for (auto end : old_ends) {
        if (end <= at) {
            ++before;
            EXPECT_TRUE(new_ends.count(end)) << end;
        } else if (end > at + 2 * SMALL.max) {
            ++after;
            after_matched += new_ends.count(end + insert.size());
        }
    }
    EXPECT_GT(before, 5u);
    EXPECT_GT(after, 20u);
    EXPECT_EQ(after_matched, after);
}

TEST(Chunker, EmptyAndTinyStreams) {
    EXPECT_TRUE(index_of("").chunks.empty());
    const ChunkIndex tiny = index_of("abc");
    ASSERT_EQ(tiny.chunks.size(), 1u);
    EXPECT_EQ(tiny.chunks[0].length, 3u);
}

TEST(ChunkIndex, RoundTripsAndCostsAboutATenthOfAPercent) {
    const std::string data = random_bytes(8 << 20, 5);
    const ChunkIndex index = index_of(data, DEFAULT_CHUNKS, 1 << 20);
    const std::string bytes = encode_index(index);
    EXPECT_LE(bytes.size(), data.size() * 11 / 10000);  // about 0.1 %
    const auto back = decode_index(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(encode_index(*back), bytes);
    EXPECT_EQ(back->file_size, data.size());
}

TEST(ChunkIndex, RefusesWhatIsNotAWellFormedIndex) {
    const std::string good = encode_index(index_of(random_bytes(100000, 6)));
    ASSERT_TRUE(decode_index(good));
    auto with = [&](std::size_t at, char c) {
        std::string bad = good;
        bad[at] = c;
        return bad;
    };
    const std::size_t first_length = 8 + 12 + 16;
    ChunkIndex bigger = *decode_index(good);
    bigger.file_size += bigger.params.max + 1 - bigger.chunks[0].length;
    bigger.chunks[0].length = bigger.params.max + 1;
    const std::string over_max = encode_index(bigger);
    // The first length (two bytes) written again with a third, empty one.
    ASSERT_TRUE((good[first_length] & 0x80) && !(good[first_length + 1] & 0x80));
    std::string longer_length = good;
    longer_length[first_length + 1] = static_cast<char>(longer_length[first_length + 1] | 0x80);
    longer_length.insert(first_length + 2, 1, '\0');
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"another tag", with(7, '2')},
        {"min above normal", with(9, '\x7f')},
        {"cut short", good.substr(0, good.size() - 1)},
        {"bytes left over", good + "x"},
        {"sizes do not add up", with(8 + 12, '\x01')},
        {"a chunk of length zero", with(first_length, 0)},
        {"a chunk over max", over_max},
        {"a length in more bytes than it needs", longer_length},
    };
    for (const auto& c : cases) EXPECT_FALSE(decode_index(c.bytes)) << c.name;
}

TEST(RebuildPlan, FetchesOnlyAroundTheChangesAndJoinsNeighbours) {
    std::string old_data = random_bytes(600000, 7);
    std::string new_data = old_data;
    new_data.insert(50000, random_bytes(100, 8));             // near the start
    new_data.replace(300000, 20000, random_bytes(20000, 9));  // rewritten in the middle
    new_data += random_bytes(30000, 10);                      // appended
    const ChunkIndex wanted = index_of(new_data);
    const RebuildPlan plan = plan_rebuild(wanted, index_of(old_data).chunks, 8192);

    EXPECT_EQ(plan.fetched + plan.reused, new_data.size());
    // Each change costs its own bytes and about a chunk on either side.
    EXPECT_LT(plan.fetched, 100 + 20000 + 30000 + 6 * SMALL.max);
    // Rebuilding from the plan gives the new file.
    std::string built;
    for (const auto& step : plan.steps) {
        built += step.local_at ? old_data.substr(*step.local_at, step.length)
                               : new_data.substr(step.at, step.length);
        ASSERT_EQ(built.size(), step.at + step.length);
    }
    EXPECT_EQ(built, new_data);
    // Ranges cover the fetched steps, split between chunks, neighbours joined up to the limit.
    std::uint64_t in_ranges = 0;
    for (std::size_t i = 0; i < plan.fetch.size(); ++i) {
        const auto& r = plan.fetch[i];
        in_ranges += r.length;
        EXPECT_LE(r.length, std::max<std::uint64_t>(8192, SMALL.max));
        if (i > 0 && plan.fetch[i - 1].from + plan.fetch[i - 1].length == r.from) {
            EXPECT_GT(plan.fetch[i - 1].length + r.length, 8192u);
        }
        const auto read_new = [&](std::uint64_t at, std::uint8_t* out, std::size_t n) {
            std::memcpy(out, new_data.data() + at, n);
            return true;
        };
        const auto read_old = [&](std::uint64_t at, std::uint8_t* out, std::size_t n) {
            if (at + n > old_data.size()) return false;
            std::memcpy(out, old_data.data() + at, n);
            return true;
        };
        EXPECT_TRUE(range_intact(wanted, r, read_new));
        EXPECT_FALSE(range_intact(wanted, r, read_old));
    }
    EXPECT_EQ(in_ranges, plan.fetched);
}

TEST(RebuildPlan, NothingInCommonFetchesEverything) {
    const ChunkIndex wanted = index_of(random_bytes(100000, 11));
    const RebuildPlan plan = plan_rebuild(wanted, index_of(random_bytes(100000, 12)).chunks);
    EXPECT_EQ(plan.reused, 0u);
    EXPECT_EQ(plan.fetched, 100000u);
    ASSERT_EQ(plan.fetch.size(), 1u);
    EXPECT_EQ(plan.fetch[0].length, 100000u);
}

}  // namespace
}  // namespace vel::delta
