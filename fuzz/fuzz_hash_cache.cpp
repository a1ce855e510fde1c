// The hash cache file reader on arbitrary bytes: loading never fails, and what it keeps is
// saved and read back to the same lookups.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/hashing/hash_cache.hpp"

namespace {

const std::filesystem::path& scratch() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("vel-fuzz-cache-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = scratch() / ".vel_launcher_cache.json";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    vel::HashCache cache(path, std::nullopt);
    const auto before = cache.get("a", 1, 2);
    cache.put("fuzz", 1, 2, std::string(64, 'a'));
    cache.save();
    vel::HashCache again(path, std::nullopt);
    if (again.get("a", 1, 2) != before) std::abort();
    if (again.get("fuzz", 1, 2) != std::string(64, 'a')) std::abort();
    return 0;
}
