#include "platform/big_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>

namespace vel {
namespace {

#ifdef _WIN32
// Windows gives plain committed pages (large pages need a privilege players lack), aligned
// as any allocation of its own.
constexpr bool BIG_PAGE_ALIGNED = false;
#else
constexpr bool BIG_PAGE_ALIGNED = true;
#endif

// Storage of every size is writable to its last byte and given back; on Linux a mapping of its
// own begins on a big page's boundary, where the system can back it with one.
TEST(BigMemory, AllocationsOfEverySizeAreWholeAndBigOnesAligned) {
    struct Case {
        const char* name;
        std::size_t bytes;
        bool own_mapping;
    };
    const Case cases[] = {
        {"one byte", 1, false},
        {"just under the threshold", BIG_MIN - 1, false},
        {"the threshold", BIG_MIN, true},
        {"not a whole big page", platform::BIG_PAGE + 12345, true},
        {"whole big pages", 3 * platform::BIG_PAGE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BigAllocator<char> alloc;
        char* p = alloc.allocate(c.bytes);
        ASSERT_NE(p, nullptr);
        p[0] = 'a';
        EXPECT_EQ(p[0], 'a');
        p[c.bytes - 1] = 'z';
        EXPECT_EQ(p[c.bytes - 1], 'z');
        if (c.own_mapping && BIG_PAGE_ALIGNED) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % platform::BIG_PAGE, 0u);
        }
        alloc.deallocate(p, c.bytes);
    }
}

TEST(BigMemory, AnImpossibleSizeIsRefused) {
    BigAllocator<std::uint64_t> alloc;
    EXPECT_THROW((void)alloc.allocate(SIZE_MAX / 4), std::bad_alloc);
    EXPECT_THROW(platform::map_big(SIZE_MAX - 1), std::bad_alloc);
}

// Containers keep their contents as they grow from the usual allocator into mappings of their
// own and from one mapping into a bigger one.
TEST(BigMemory, ContainersKeepTheirContentsAcrossGrowth) {
    BigVector<std::uint32_t> numbers;
    BigText text;
    const std::uint32_t count = 3u << 20;  // 12 MiB of numbers
    for (std::uint32_t i = 0; i < count; ++i) {
        numbers.push_back(i);
        if (i % 3 == 0) text += static_cast<char>('a' + i % 26);
    }
    ASSERT_EQ(numbers.size(), count);
    EXPECT_EQ(std::accumulate(numbers.begin(), numbers.end(), std::uint64_t{0}),
              std::uint64_t{count} * (count - 1) / 2);
    for (std::size_t i = 0; i < text.size(); ++i)
        ASSERT_EQ(text[i], static_cast<char>('a' + (3 * i) % 26)) << i;
    BigText copy = text;
    EXPECT_EQ(std::string_view(copy), std::string_view(text));
    numbers.clear();
    numbers.shrink_to_fit();
    EXPECT_TRUE(numbers.empty());
}

}  // namespace
}  // namespace vel
