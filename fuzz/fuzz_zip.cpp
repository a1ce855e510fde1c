// Opening and extracting a downloaded bundle: any bytes as the zip, a few wanted members. The
// extraction must fail cleanly or install only verified members inside the folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/hashing/sha256.hpp"
#include "update/extract.hpp"

namespace {

namespace fs = std::filesystem;

// The folder is named by process id, made on the first call and reused for every input in that
// process.
const fs::path& scratch() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("vel-fuzz-zip-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

vel::FileEntry wanted_entry(const char* path, std::string_view content) {
    vel::FileEntry e;
    e.path = path;
    e.sha256 = vel::sha256_hex(content);
    e.size = static_cast<std::int64_t>(content.size());
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path zip = scratch() / "bundle.zip";
    const fs::path game = scratch() / "game";
    std::error_code ec;
    // The game folder is emptied before each input, so a member left by an earlier input cannot
    // pass the check below. The error_code overload keeps a missing folder from throwing.
    fs::remove_all(game, ec);
    fs::create_directories(game);
    if (std::FILE* f = std::fopen(zip.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    vel::WantedMap wanted;
    // The three members have known contents, one of them nested and one empty, and each is held to
    // its SHA-256 and size.
    wanted.put(wanted_entry("a.txt", "alpha"));
    wanted.put(wanted_entry("dir/b.bin", "beta"));
    wanted.put(wanted_entry("empty", ""));
    try {
        const auto result = vel::extract_members(zip, game, wanted);
        // Every member reported done must exist as a regular file under game. ExtractError is the
        // accepted way to fail, while any other exception escapes to the fuzzer.
        for (const auto& rel : result.done) {
            if (!fs::is_regular_file(game / rel)) std::abort();
        }
    } catch (const vel::ExtractError&) {
    }
    return 0;
}
