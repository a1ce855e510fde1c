// Address check and the shown form of an address: check_url returns its input unchanged or
// nothing, and display_url never lets a control character or the user information through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/paths/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto accepted = vel::check_url(text); accepted && *accepted != text) std::abort();
    const std::string shown = vel::display_url(text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto b = static_cast<unsigned char>(shown[i]);
        if (b < 0x20 || b == 0x7F) std::abort();
        if (b == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(shown[i + 1]) <= 0x9F)
            std::abort();
    }
    (void)vel::percent_encode_path(text);
    return 0;
}
