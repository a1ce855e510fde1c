// A set of texts (relative paths) held back to back in one arena with an open-addressing index:
// a million paths cost their bytes plus some 24 bytes each, and no allocation per path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

class PathSet {
  public:
    void reserve(std::size_t count, std::size_t bytes);
    // Adds `key` unless it is already there.
    void insert(std::string_view key);
    bool contains(std::string_view key) const;
    std::size_t size() const { return refs_.size(); }

  private:
    struct Ref {
        std::uint64_t at = 0;
        std::uint64_t len = 0;
    };
    static constexpr std::uint32_t FREE = 0xffffffff;

    std::string_view text(const Ref& ref) const {
        return std::string_view(arena_).substr(ref.at, ref.len);
    }
    // The index slot that holds `key`, or the free slot where it would go.
    std::size_t slot_of(std::string_view key) const;
    void rebuild_index(std::size_t capacity);

    std::string arena_;
    std::vector<Ref> refs_;
    std::vector<std::uint32_t> index_;  // numbers into refs_, FREE where empty; a power of two long
};

}  // namespace vel
