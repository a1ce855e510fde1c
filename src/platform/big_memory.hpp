// Containers for the arrays that a big folder's check fills with megabytes: their storage
// comes from platform::map_big once it passes BIG_MIN, so a manifest of 100,000 files is read
// with some hundred page faults instead of some ten thousand (each costs microseconds).
// Smaller ones take the usual allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace vel {

// Below this an array stays with the usual allocator: a mapping of its own would waste more
// than its page faults cost.
inline constexpr std::size_t BIG_MIN = std::size_t{1} << 20;

template <class T>
struct BigAllocator {
    using value_type = T;

    BigAllocator() = default;
    // Containers rebind the allocator to their own element types.
    template <class U>
    // NOLINTNEXTLINE(google-explicit-constructor)
    BigAllocator(const BigAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < BIG_MIN) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(platform::map_big(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < BIG_MIN) {
            ::operator delete(p);
        } else {
            platform::unmap_big(p, bytes);
        }
    }

    template <class U>
    bool operator==(const BigAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

template <class T>
using BigVector = std::vector<T, BigAllocator<T>>;
using BigText = std::basic_string<char, std::char_traits<char>, BigAllocator<char>>;

}  // namespace vel
