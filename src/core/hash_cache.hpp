// Remembers, per relative path, a file's SHA-256 with the size and modification time it was
// taken at, so that an unchanged folder is checked without reading file content.
// Stored in CACHE_NAME in the game folder and bound to the manifest's game_version.
// Every operation is serialised by one lock: the planning pool calls get/put/drop at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace vel {

class HashCache {
  public:
    using Json = nlohmann::json;

    // Loads `path`; a missing, unreadable, corrupt or foreign file gives an empty cache.
    // Without a tag (nullopt) the file's entries are used whatever version it names.
    explicit HashCache(std::filesystem::path path, std::optional<Json> game_version = std::nullopt);

    // The stored digest when the entry's size and mtime_ns both match; otherwise nothing.
    std::optional<std::string> get(std::string_view rel, std::uint64_t size,
                                   std::int64_t mtime_ns) const;
    // Stores {size, mtime_ns, sha256}; marks the cache dirty even for unchanged values.
    void put(std::string_view rel, std::uint64_t size, std::int64_t mtime_ns,
             std::string_view digest);
    // Removes the entry; dirty only when there was one.
    void drop(std::string_view rel);
    // Writes through "<path>.tmp" and an atomic rename when dirty. Failures are silent and
    // leave the cache dirty.
    void save();

    bool dirty() const;
    std::size_t size() const;
    const std::filesystem::path& path() const { return path_; }

  private:
    struct Slot {
        std::string key;
        nlohmann::ordered_json value;  // kept exactly as read; unknown members travel along
        bool live = true;
    };
    // Entries keep their order: read order first, a replaced key keeps its place, new keys
    // follow. Dropped slots stay as tombstones until the next save compacts them.
    std::filesystem::path path_;
    std::optional<Json> game_version_;
    mutable std::mutex mu_;
    std::vector<Slot> slots_;
    std::unordered_map<std::string, std::size_t> index_;
    bool dirty_ = false;
};

}  // namespace vel
