// Remembers, per relative path, a file's SHA-256 with the size and modification time it was
// taken at, so that an unchanged folder is checked without reading file content.
// Stored in CACHE_NAME in the game folder and bound to the manifest's game_version.
// One lock guards every operation (lookups share it): the planning workers call get/put/drop
// at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/hashing/sha256.hpp"
#include "platform/big_memory.hpp"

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
    // Whether the digest get() would return equals `digest`; nothing where get() returns
    // nothing. Builds no text: a check asks this of every file.
    std::optional<bool> matches(std::string_view rel, std::uint64_t size, std::int64_t mtime_ns,
                                const DigestBytes& digest) const;
    // Stores {size, mtime_ns, sha256}; marks the cache dirty even for unchanged values.
    void put(std::string_view rel, std::uint64_t size, std::int64_t mtime_ns,
             std::string_view digest);
    struct Record {
        std::string_view rel;
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::string_view digest;
    };
    // put() of each record in turn, taking the lock once: threads that hash many small files
    // would otherwise queue for it per file.
    void put_all(std::span<const Record> records);
    // Removes the entry; dirty only when there was one.
    void drop(std::string_view rel);
    // Writes through "<path>.tmp" and an atomic rename when dirty. Failures are silent and
    // leave the cache dirty.
    void save();

    bool dirty() const;
    std::size_t size() const;
    const std::filesystem::path& path() const { return path_; }

  private:
    void put_locked(const Record& record);

    static constexpr std::uint32_t PLAIN = 0xffffffff;
    static constexpr std::uint32_t NONE = 0xffffffff;

    // One entry. The usual form {"size": n, "mtime_ns": n, "sha256": "<64 lower-case hex>"} is
    // held unpacked with its key in the table's arena (some 110 bytes a file, index included);
    // any other value is kept exactly as read in Table::others, unknown members and all.
    struct Slot {
        std::uint64_t key_at = 0;
        std::uint32_t key_len = 0;
        std::uint32_t other = PLAIN;  // index in Table::others, or PLAIN
        std::uint64_t size = 0;
        std::int64_t mtime_ns = 0;
        std::array<std::uint8_t, 32> sha256{};
        bool live = true;
    };

    // Entries in their order, keys back to back in one arena, and an open-addressing index of
    // slot numbers by key. A dropped slot stays (not live) until compact(); a later put of its
    // key gets a new slot at the end, so the key then follows in the order of its put.
    class Table {
      public:
        // The slot of `key`, live or dropped; NONE when the key was never there.
        std::uint32_t find(std::string_view key) const;
        // The live slot of `key`: the existing one, else a new one at the end.
        Slot& claim(std::string_view key);
        void drop(std::uint32_t slot);
        void set_plain(Slot& slot, std::uint64_t size, std::int64_t mtime_ns,
                       const std::array<std::uint8_t, 32>& digest);
        void set_other(Slot& slot, nlohmann::ordered_json value);
        // Forgets dropped slots and the keys and values only they used.
        void compact();
        void clear();
        void reserve(std::size_t entries, std::size_t key_bytes);

        std::string_view key(const Slot& slot) const {
            return std::string_view(keys_).substr(slot.key_at, slot.key_len);
        }
        const nlohmann::ordered_json& other(const Slot& slot) const { return others_[slot.other]; }
        const BigVector<Slot>& slots() const { return slots_; }
        std::size_t live() const { return live_; }

      private:
        static constexpr std::uint64_t FREE = NONE;  // an index entry that names no slot
        static std::uint64_t hash(std::string_view key);
        static std::uint64_t entry(std::uint64_t h, std::uint32_t slot);
        void rebuild_index(std::size_t capacity);

        BigText keys_;
        BigVector<Slot> slots_;
        std::vector<nlohmann::ordered_json> others_;
        BigVector<std::uint64_t> index_;  // entry(hash, slot), FREE where free; a power of two long
        std::size_t live_ = 0;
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
        Table entries;
    };

  private:
    std::filesystem::path path_;
    std::optional<Json> game_version_;
    mutable std::shared_mutex mu_;  // get shares it; everything else holds it alone
    Table table_;
    bool dirty_ = false;
};

}  // namespace vel
