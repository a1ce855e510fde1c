// The hash cache's table: entries in their order, keys in one arena, an open-addressing index.
#include <functional>
#include <utility>

#include "core/hashing/hash_cache.hpp"

namespace vel {

std::uint64_t HashCache::Table::hash(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

// An index entry: the slot number in the low half, the key hash's high half above it, so that
// a probe passes other keys without reading their slots and keys (each a cache miss in a
// table of a million entries).
std::uint64_t HashCache::Table::entry(std::uint64_t h, std::uint32_t slot) {
    return (h & 0xffffffff00000000ull) | slot;
}

std::uint32_t HashCache::Table::find(std::string_view key) const {
    if (index_.empty()) return NONE;
    const std::uint64_t h = hash(key);
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const std::uint64_t e = index_[i];
        if (e == FREE) return NONE;
        const auto at = static_cast<std::uint32_t>(e);
        if (e == entry(h, at) && this->key(slots_[at]) == key) return at;
    }
}

void HashCache::Table::rebuild_index(std::size_t capacity) {
    std::size_t size = 16;
    while (size < 2 * capacity) size *= 2;
    index_.assign(size, FREE);
    const std::size_t mask = size - 1;
    for (std::size_t at = 0; at < slots_.size(); ++at) {
        // A dropped key is found no more; a put of it again takes a new slot all the same.
        const Slot& slot = slots_[at];
        if (!slot.live) continue;
        const std::uint64_t h = hash(key(slot));
        std::size_t i = h & mask;
        while (index_[i] != FREE) i = (i + 1) & mask;
        index_[i] = entry(h, static_cast<std::uint32_t>(at));
    }
}

HashCache::Slot& HashCache::Table::claim(std::string_view key) {
    std::uint32_t at = find(key);
    if (at != NONE && slots_[at].live) return slots_[at];
    // At most half full, so that a miss ends after a few probes.
    if (2 * (slots_.size() + 1) > index_.size()) rebuild_index(2 * (slots_.size() + 1));
    Slot slot;
    slot.key_at = keys_.size();
    slot.key_len = static_cast<std::uint32_t>(key.size());
    keys_ += key;
    const auto fresh = static_cast<std::uint32_t>(slots_.size());
    slots_.push_back(slot);
    ++live_;
    // A dropped key's index entry now names its new slot.
    const std::uint64_t h = hash(key);
    const std::size_t mask = index_.size() - 1;
    std::size_t i = h & mask;
    while (index_[i] != FREE) {
        const auto taken = static_cast<std::uint32_t>(index_[i]);
        if (index_[i] == entry(h, taken) && this->key(slots_[taken]) == key) break;
        i = (i + 1) & mask;
    }
    index_[i] = entry(h, fresh);
    return slots_.back();
}

void HashCache::Table::drop(std::uint32_t at) {
    Slot& slot = slots_[at];
    if (slot.other != PLAIN) others_[slot.other] = nullptr;
    slot.live = false;
    --live_;
}

void HashCache::Table::set_plain(Slot& slot, std::uint64_t size, std::int64_t mtime_ns,
                                 const DigestBytes& digest) {
    if (slot.other != PLAIN) others_[slot.other] = nullptr;
    slot.other = PLAIN;
    slot.size = size;
    slot.mtime_ns = mtime_ns;
    slot.sha256 = digest;
}

void HashCache::Table::set_other(Slot& slot, nlohmann::ordered_json value) {
    if (slot.other == PLAIN) {
        slot.other = static_cast<std::uint32_t>(others_.size());
        others_.push_back(std::move(value));
    } else {
        others_[slot.other] = std::move(value);
    }
}

void HashCache::Table::compact() {
    if (live_ == slots_.size()) return;
    Table kept;
    kept.reserve(live_, keys_.size());
    for (const Slot& slot : slots_) {
        if (!slot.live) continue;
        Slot& copy = kept.claim(key(slot));
        if (slot.other == PLAIN) {
            kept.set_plain(copy, slot.size, slot.mtime_ns, slot.sha256);
        } else {
            kept.set_other(copy, std::move(others_[slot.other]));
        }
    }
    *this = std::move(kept);
}

void HashCache::Table::clear() {
    *this = Table();
}

void HashCache::Table::reserve(std::size_t entries, std::size_t key_bytes) {
    slots_.reserve(entries);
    keys_.reserve(key_bytes);
    if (2 * entries > index_.size()) rebuild_index(entries);
}

}  // namespace vel
