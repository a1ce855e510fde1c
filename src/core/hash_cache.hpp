// Remembers, per relative path, a file's SHA-256 with the size and modification time it was
// taken at, so that an unchanged folder is checked without reading file content.
// Stored in CACHE_NAME in the game folder and bound to the manifest's game_version.
// One lock guards every operation (lookups share it): the planning workers call get/put/drop
// at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace vel {

class HashCache {
  public:
    using Json = nlohmann::json;

    struct Preloaded;

    // Loads `path`; a missing, unreadable, corrupt or foreign file gives an empty cache.
    // Without a tag (nullopt) the file's entries are used whatever version it names.
    explicit HashCache(std::filesystem::path path, std::optional<Json> game_version = std::nullopt);

    // The same in two steps: reading the file (a fifth of a warm check of a big folder) can
    // begin before the manifest, and with it the tag, has arrived.
    static Preloaded preload(std::filesystem::path path);
    HashCache(Preloaded loaded, std::optional<Json> game_version);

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
    // Lookups take a string_view: the planning workers ask once per file.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const {
            return std::hash<std::string_view>{}(key);
        }
    };

    // The usual entry {"size": n, "mtime_ns": n, "sha256": "…"} is held unpacked (`plain`);
    // any other value is kept exactly as read in `other`, unknown members and all.
    struct Slot {
        using Index = std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>;

        std::string key;
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::string sha256;
        nlohmann::ordered_json other;
        bool plain = true;
        bool live = true;

        void set_plain(std::uint64_t s, std::int64_t m, std::string digest) {
            size = s;
            mtime_ns = m;
            sha256 = std::move(digest);
            other = nullptr;
            plain = true;
        }
        void set_other(nlohmann::ordered_json value) {
            sha256.clear();
            other = std::move(value);
            plain = false;
        }
    };

  public:
    // What preload read; only a HashCache makes use of it.
    struct Preloaded {
        std::filesystem::path path;
        bool parsed = false;  // the file was read and is one JSON value
        bool root_object = false;
        bool has_game_version = false;
        nlohmann::ordered_json game_version;
        bool entries_object = false;
        std::vector<Slot> entries;
        Slot::Index index;
    };

  private:
    // Entries keep their order: read order first, a replaced key keeps its place, new keys
    // follow. Dropped slots stay as tombstones until the next save compacts them.
    std::filesystem::path path_;
    std::optional<Json> game_version_;
    mutable std::shared_mutex mu_;  // get shares it; everything else holds it alone
    std::vector<Slot> slots_;
    Slot::Index index_;
    bool dirty_ = false;
};

}  // namespace vel
