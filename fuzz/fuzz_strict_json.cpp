// The strict JSON reader against nlohmann on valid UTF-8: both accept the same texts (the slides
// feed has no second reader to fall back on) and read them to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/strict_json.hpp"
#include "core/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Its callers hand it valid UTF-8 only; nlohmann skips a byte-order mark and stops at a NUL
    // byte (the manifest reader refuses both before it asks nlohmann).
    if (!vel::is_valid_utf8(text) || vel::has_utf8_bom(text)) return 0;
    if (text.find('\0') != std::string_view::npos) return 0;
    const auto fast = vel::parse_strict_json<nlohmann::json>(text);
    const auto slow = nlohmann::json::parse(text, nullptr, false);
    if (fast.has_value() == slow.is_discarded()) std::abort();
    if (fast && *fast != slow) std::abort();
    return 0;
}
