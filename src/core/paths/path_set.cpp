/*
 * Keeps each distinct text once: its bytes are appended to arena_, refs_ records offset and
 * length, and index_ maps hashes to refs_ positions by linear probing. insert and reserve rebuild
 * index_ before it gets past half full, so slot_of always reaches a FREE slot.
 */
#include "core/paths/path_set.hpp"

#include <functional>

namespace vel {

void PathSet::reserve(std::size_t count, std::size_t bytes) {
    refs_.reserve(count);
    arena_.reserve(bytes);
    if (2 * count > index_.size()) rebuild_index(count);
}

std::size_t PathSet::slot_of(std::string_view key) const {
    const std::size_t mask = index_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(key)&mask;; i = (i + 1) & mask) {
        const std::uint32_t at = index_[i];
        if (at == FREE || text(refs_[at]) == key) return i;
    }
}

void PathSet::rebuild_index(std::size_t capacity) {
    // The size is a power of two, at least 16 and at least twice capacity: capacity 20 goes 16,
    // 32, 64.
    std::size_t size = 16;
    while (size < 2 * capacity) size *= 2;
    index_.assign(size, FREE);
    for (std::size_t at = 0; at < refs_.size(); ++at)
        index_[slot_of(text(refs_[at]))] = static_cast<std::uint32_t>(at);
}

void PathSet::insert(std::string_view key) {
    // At most half full, so that a lookup ends after a few probes.
    if (2 * (refs_.size() + 1) > index_.size()) rebuild_index(2 * (refs_.size() + 1));
    const std::size_t slot = slot_of(key);
    if (index_[slot] != FREE) return;
    index_[slot] = static_cast<std::uint32_t>(refs_.size());
    refs_.push_back({arena_.size(), key.size()});
    arena_ += key;
}

bool PathSet::contains(std::string_view key) const {
    // index_ stays empty until the first insert or reserve, and slot_of must not run on it then.
    return !index_.empty() && index_[slot_of(key)] != FREE;
}

}  // namespace vel
