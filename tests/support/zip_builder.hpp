// Writes real zip archives for tests and benchmarks, including the broken and hostile kinds a
// bundle on the network could be: links, duplicates, escapes, bad CRCs, unknown methods, bombs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct zip;

namespace vel::test {

namespace fs = std::filesystem;

class ZipBuilder {
  public:
    // Starts a new archive at `path` (an existing file is replaced).
    explicit ZipBuilder(const fs::path& path);
    ~ZipBuilder();
    ZipBuilder(const ZipBuilder&) = delete;
    ZipBuilder& operator=(const ZipBuilder&) = delete;

    // A regular member, deflated unless `store`.
    ZipBuilder& file(std::string_view name, std::string_view data, bool store = false);
    // A folder entry; `name` should end with "/".
    ZipBuilder& folder(std::string_view name);
    // A Unix symbolic link whose content is the link target.
    ZipBuilder& symlink(std::string_view name, std::string_view target);
    // A member encrypted with WinZip AES-256.
    ZipBuilder& encrypted(std::string_view name, std::string_view data,
                          const char* password = "rahasia");

    // Writes the archive; further calls are not allowed. The destructor calls it too.
    void close();

  private:
    std::int64_t add(std::string_view name, std::string_view data, unsigned flags);

    fs::path path_;
    struct zip* za_ = nullptr;
};

// Patches applied to a written archive, in the local header and the central directory of the
// member named `name` (the first one with that name). Archives without zip64 records only.
void zip_corrupt_crc(const fs::path& zip, std::string_view name);
void zip_set_method(const fs::path& zip, std::string_view name, std::uint16_t method);
void zip_set_stated_size(const fs::path& zip, std::string_view name, std::uint32_t size);
// Renames a member to a name of the same length, byte for byte, leaving its flags alone: the
// way to write duplicate names, and names in raw bytes without the UTF-8 flag, which the zip
// writer refuses.
void zip_rename_member(const fs::path& zip, std::string_view name, std::string_view new_name);

// A file that is not a zip archive at all.
void write_not_a_zip(const fs::path& path);

}  // namespace vel::test
