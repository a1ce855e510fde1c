// Path rules on arbitrary text: whatever safe_relpath accepts is a clean relative path that
// resolve_in keeps inside the root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/paths/paths.hpp"
#include "platform/platform.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto rel = vel::safe_relpath(text);
    if (!rel) return 0;
    // An accepted path must be non-empty and relative, with no trailing slash.
    if (rel->empty() || rel->front() == '/' || rel->back() == '/') std::abort();
    std::size_t start = 0;
    // This splits the path on '/'. A doubled slash yields an empty segment, so it aborts the same
    // way "." or ".." does.
    for (;;) {
        const std::size_t stop = rel->find('/', start);
        const std::string_view seg =
            std::string_view(*rel).substr(start, stop == std::string::npos ? stop : stop - start);
        if (seg.empty() || seg == "." || seg == "..") std::abort();
        for (const char c : seg) {
            const auto b = static_cast<unsigned char>(c);
            if (b < 0x20 || b == 0x7F) std::abort();
        }
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    const auto full = vel::resolve_in("/game/root", vel::platform::path_from_utf8(*rel));
    // rfind(prefix, 0) only matches at position 0, so it works as a prefix test. A path that
    // resolve_in refuses passes.
    if (full && full->native().rfind("/game/root", 0) != 0) std::abort();
    return 0;
}
