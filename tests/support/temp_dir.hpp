// Folder builders for tests: a private temporary folder and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vel::test {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "vel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

  private:
    fs::path path_;
};

// Writes `content` to `p`, creating parent folders.
void write_file(const fs::path& p, std::string_view content);
// Whole content of `p`; throws when it cannot be read.
std::string read_file(const fs::path& p);
// A file's modification time in nanoseconds as the launcher reads it, and setting it exactly.
// (std::filesystem::last_write_time keeps whole seconds with mingw's library: a time put back
// through it is not the time the file had.)
std::int64_t file_time_ns(const fs::path& p);
void set_file_time_ns(const fs::path& p, std::int64_t ns);
// Deterministic pseudo-random bytes, so tests and benchmarks can rebuild the same files.
std::string make_bytes(std::size_t size, std::uint32_t seed);

}  // namespace vel::test
