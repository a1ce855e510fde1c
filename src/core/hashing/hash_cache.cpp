/*
 * The constructors read the file through preload and keep its table only when the file parsed as
 * an object, its game_version equals the tag (when one is given) and its entries member is an
 * object; otherwise the cache starts empty. get and matches share the lock, while put, put_all and
 * drop hold it alone, and put_locked expects it already held. A digest that lower_hex_digest turns
 * into bytes is stored unpacked; any other text is kept in a JSON entry that get returns
 * unchanged.
 */
#include "core/hashing/hash_cache.hpp"

#include <cmath>
#include <utility>

// The cache's rules: which stored digest still holds, and what a put or a drop changes. The
// file is read and written in hash_cache_file.cpp, the table kept in hash_cache_table.cpp.
namespace vel {

namespace {

using OJson = nlohmann::ordered_json;

// JSON number equality with an unsigned value (5, 5.0 and 5u all match 5).
template <class J>
bool number_equals(const J& v, std::uint64_t want) {
    // A signed value matches only when it is not negative, so -1 never equals a size.
    if (v.is_number_unsigned()) return v.template get<std::uint64_t>() == want;
    if (v.is_number_integer()) {
        auto n = v.template get<std::int64_t>();
        return n >= 0 && static_cast<std::uint64_t>(n) == want;
    }
    // A float is converted only when finite, whole and below 2^64, because converting a value out
    // of range is undefined: 5.0 matches 5, while 5.5 and 1e20 match nothing.
    if (v.is_number_float()) {
        double d = v.template get<double>();
        return std::isfinite(d) && d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d &&
               static_cast<std::uint64_t>(d) == want;
    }
    return false;
}

// The same test for mtime_ns, which may be negative: an unsigned value matches only a want of zero
// or more, and a float must be whole and lie in [-2^63, 2^63).
template <class J>
bool number_equals_signed(const J& v, std::int64_t want) {
    if (v.is_number_unsigned()) {
        auto n = v.template get<std::uint64_t>();
        return want >= 0 && n == static_cast<std::uint64_t>(want);
    }
    if (v.is_number_integer()) return v.template get<std::int64_t>() == want;
    if (v.is_number_float()) {
        double d = v.template get<double>();
        return std::isfinite(d) && std::floor(d) == d && d >= -9223372036854775808.0 &&
               d < 9223372036854775808.0 && static_cast<std::int64_t>(d) == want;
    }
    return false;
}

}  // namespace

HashCache::HashCache(std::filesystem::path path, std::optional<Json> game_version)
    : HashCache(preload(std::move(path)), std::move(game_version)) {}

HashCache::HashCache(Preloaded loaded, std::optional<Json> game_version)
    : path_(std::move(loaded.path)), game_version_(std::move(game_version)) {
    // The table stays empty, so every get misses and each file is hashed again.
    if (!loaded.parsed || !loaded.root_object) return;
    if (game_version_) {
        // An absent member counts as null; values compare as JSON values.
        Json stored = loaded.has_game_version ? Json(loaded.game_version) : Json(nullptr);
        // With the tag "2", a file naming "1" or naming no version at all gives an empty cache.
        if (stored != *game_version_) return;
    }
    if (!loaded.entries_object) return;

    table_ = std::move(loaded.entries);
}

std::optional<std::string> HashCache::get(std::string_view rel, std::uint64_t size,
                                          std::int64_t mtime_ns) const {
    std::shared_lock lock(mu_);
    // find also returns dropped slots, hence the live test after it.
    const std::uint32_t at = table_.find(rel);
    if (at == NONE) return std::nullopt;
    const Slot& slot = table_.slots()[at];
    if (!slot.live) return std::nullopt;
    // Both size and mtime_ns must equal the stored values; the 32 stored bytes are turned back
    // into hex text.
    if (slot.other == PLAIN) {
        if (slot.size != size || slot.mtime_ns != mtime_ns) return std::nullopt;
        const auto hex = digest_hex(slot.sha256);
        return std::string(hex.data(), hex.size());
    }
    // An entry kept as read is compared leniently, so a size stored as 5.0 still matches 5.
    const auto& entry = table_.other(slot);
    if (!entry.is_object()) return std::nullopt;
    auto s = entry.find("size");
    auto m = entry.find("mtime_ns");
    if (s == entry.end() || m == entry.end()) return std::nullopt;
    if (!number_equals(*s, size) || !number_equals_signed(*m, mtime_ns)) return std::nullopt;
    auto d = entry.find("sha256");
    // A digest that is not a text cannot be trusted: hashing again puts a proper one.
    if (d == entry.end() || !d->is_string()) return std::nullopt;
    return d->get<std::string>();
}

// The inner block ends the shared lock before get() takes it again for a kept entry.
std::optional<bool> HashCache::matches(std::string_view rel, std::uint64_t size,
                                       std::int64_t mtime_ns, const DigestBytes& digest) const {
    {
        std::shared_lock lock(mu_);
        const std::uint32_t at = table_.find(rel);
        if (at == NONE) return std::nullopt;
        const Slot& slot = table_.slots()[at];
        if (!slot.live) return std::nullopt;
        if (slot.other == PLAIN) {
            if (slot.size != size || slot.mtime_ns != mtime_ns) return std::nullopt;
            return slot.sha256 == digest;
        }
    }
    // An entry kept as read: rare, so get() decides.
    const auto stored = get(rel, size, mtime_ns);
    if (!stored) return std::nullopt;
    const auto hex = digest_hex(digest);
    return *stored == std::string_view(hex.data(), hex.size());
}

void HashCache::put(std::string_view rel, std::uint64_t size, std::int64_t mtime_ns,
                    std::string_view digest) {
    std::lock_guard lock(mu_);
    put_locked({rel, size, mtime_ns, digest});
}

void HashCache::put_all(std::span<const Record> records) {
    if (records.empty()) return;
    std::lock_guard lock(mu_);
    for (const Record& record : records) put_locked(record);
}

// claim reuses the live slot of the key or appends a new one. A digest lower_hex_digest refuses is
// stored as an object holding the text exactly as given.
void HashCache::put_locked(const Record& record) {
    Slot& slot = table_.claim(record.rel);
    if (const auto bytes = lower_hex_digest(record.digest)) {
        table_.set_plain(slot, record.size, record.mtime_ns, *bytes);
    } else {
        OJson entry = OJson::object();
        entry["size"] = record.size;
        entry["mtime_ns"] = record.mtime_ns;
        entry["sha256"] = std::string(record.digest);
        table_.set_other(slot, std::move(entry));
    }
    dirty_ = true;
}

// A key that is absent or already dropped leaves dirty_ as it was; a dropped slot stays until
// compact().
void HashCache::drop(std::string_view rel) {
    std::lock_guard lock(mu_);
    const std::uint32_t at = table_.find(rel);
    if (at == NONE || !table_.slots()[at].live) return;
    table_.drop(at);
    dirty_ = true;
}

bool HashCache::dirty() const {
    std::lock_guard lock(mu_);
    return dirty_;
}

// Only live slots are counted, never the dropped ones still in the table.
std::size_t HashCache::size() const {
    std::lock_guard lock(mu_);
    return table_.live();
}

}  // namespace vel
