// map_big on Windows: committed pages from VirtualAlloc.
#include <cstdint>
#include <new>

#include "platform/platform.hpp"

#include <windows.h>

namespace vel::platform {

namespace {

// `bytes` rounded up to whole big pages, as the mapping takes them.
std::size_t whole_big_pages(std::size_t bytes) {
    if (bytes > SIZE_MAX - BIG_PAGE) throw std::bad_alloc();
    return (bytes + BIG_PAGE - 1) & ~(BIG_PAGE - 1);
}

}  // namespace

// Large pages need a privilege players do not hold; plain committed pages are filled on touch.
void* map_big(std::size_t bytes) {
    void* p =
        VirtualAlloc(nullptr, whole_big_pages(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
    return p;
}

void unmap_big(void* p, std::size_t /*bytes*/) noexcept {
    if (p) VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace vel::platform
