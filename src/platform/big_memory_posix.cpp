// map_big on POSIX: an anonymous mapping aligned to 2 MiB, with huge pages advised.
#include <cstdint>
#include <new>

#include "platform/platform.hpp"

#include <sys/mman.h>

namespace vel::platform {

namespace {

// `bytes` rounded up to whole big pages, as the mapping takes them.
std::size_t whole_big_pages(std::size_t bytes) {
    if (bytes > SIZE_MAX - BIG_PAGE) throw std::bad_alloc();
    return (bytes + BIG_PAGE - 1) & ~(BIG_PAGE - 1);
}

}  // namespace

void* map_big(std::size_t bytes) {
    const std::size_t length = whole_big_pages(bytes);
    // One big page more, so that the mapping can begin on a big page's boundary: a huge page
    // is only ever placed on a whole aligned 2 MiB of one mapping.
    void* raw = mmap(nullptr, length + BIG_PAGE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + BIG_PAGE - 1) & ~(std::uintptr_t{BIG_PAGE} - 1);
    if (aligned > start) munmap(raw, aligned - start);
    if (const std::uintptr_t tail = start + BIG_PAGE - aligned; tail > 0)
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* p = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // Advice only: where transparent huge pages are off, the pages come 4 KiB at a time. The
    // part past the last whole 2 MiB of `bytes` keeps small pages: a buffer of 12.1 MiB then
    // holds 12.1 MiB, not 14.
    if (const std::size_t whole = bytes & ~(BIG_PAGE - 1); whole > 0)
        madvise(p, whole, MADV_HUGEPAGE);
#endif
    return p;
}

void unmap_big(void* p, std::size_t bytes) noexcept {
    if (p) munmap(p, whole_big_pages(bytes));
}

}  // namespace vel::platform
