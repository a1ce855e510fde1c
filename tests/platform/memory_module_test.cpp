// Opening a shared module from bytes in memory, as the launcher opens its window module.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

std::vector<std::byte> bytes_of(const std::string& text) {
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    return {first, first + text.size()};
}

#ifdef __linux__

// The line of /proc/self/maps whose range holds `address`.
std::string mapping_of(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream fields(line);
        fields >> std::hex >> begin >> dash >> end;
        if (begin <= at && at < end) return line;
    }
    return {};
}

TEST(MemoryModule, OpensAModuleFromMemoryAndFindsItsSymbol) {
    const std::vector<std::byte> image = bytes_of(test::read_file(VEL_SAMPLE_MODULE_FILE));
    const platform::ModuleSymbol found =
        platform::open_memory_module("vel_sample", image, "vel_sample_answer");
    ASSERT_NE(found.address, nullptr) << found.failure;
    EXPECT_EQ(reinterpret_cast<int (*)()>(found.address)(), 42);
    // Mapped from an anonymous memory file, never from a file of the file system.
    const std::string mapping = mapping_of(found.address);
    EXPECT_NE(mapping.find("/memfd:vel_sample"), std::string::npos) << mapping;
    // Other bytes opened next are theirs, not the module already loaded.
    const platform::ModuleSymbol next =
        platform::open_memory_module("vel_sample", bytes_of("not a module"), "vel_sample_answer");
    EXPECT_EQ(next.address, nullptr);
}

TEST(MemoryModule, FailuresSayWhy) {
    const std::string module = test::read_file(VEL_SAMPLE_MODULE_FILE);
    struct Case {
        const char* what;
        std::string image;
        const char* symbol;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"not a module", std::string(4096, 'x'), "vel_sample_answer", "vel_sample"},
        {"no bytes", "", "vel_sample_answer", "vel_sample"},
        {"cut short", module.substr(0, 200), "vel_sample_answer", "vel_sample"},
        {"no such symbol", module, "vel_sample_missing", "vel_sample_missing"},
    };
    for (const Case& c : cases) {
        const platform::ModuleSymbol found =
            platform::open_memory_module("vel_sample", bytes_of(c.image), c.symbol);
        EXPECT_EQ(found.address, nullptr) << c.what;
        EXPECT_NE(found.failure.find(c.says), std::string::npos) << c.what << ": " << found.failure;
        // The descriptor's name means nothing to a reader.
        EXPECT_EQ(found.failure.find("/proc/self/fd"), std::string::npos) << found.failure;
    }
}

#else

TEST(MemoryModule, OtherSystemsReportNoModule) {
    const platform::ModuleSymbol found =
        platform::open_memory_module("vel_sample", bytes_of("MZ"), "vel_sample_answer");
    EXPECT_EQ(found.address, nullptr);
    EXPECT_FALSE(found.failure.empty());
}

#endif

}  // namespace
}  // namespace vel
