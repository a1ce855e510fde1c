#include "core/paths/portable_names.hpp"

// Unqualified uint8_t below: libunistring's own build for Windows makes it a macro of its type.
#include <unicase.h>
#include <unistr.h>

#include <array>

namespace vel {

namespace {

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// COM and LPT ports end in a digit or in one of the superscripts 1, 2, 3 (U+00B9, U+00B2,
// U+00B3), which Windows also maps to the ports.
bool is_port_suffix(std::string_view rest) {
    if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
    return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

bool is_device_name(std::string_view segment) {
    // Windows looks at the name before the first dot, without the blanks before that dot:
    // "con.txt" and "NUL .log" open the devices.
    std::string_view stem = segment.substr(0, segment.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> NAMES = {"CON", "PRN",    "AUX",
                                                              "NUL", "CONIN$", "CONOUT$"};
    for (const auto name : NAMES) {
        if (equals_ignoring_ascii_case(stem, name)) return true;
    }
    if (stem.size() < 4) return false;
    const std::string_view head = stem.substr(0, 3);
    return (equals_ignoring_ascii_case(head, "COM") || equals_ignoring_ascii_case(head, "LPT")) &&
           is_port_suffix(stem.substr(3));
}

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

bool is_portable_segment(std::string_view segment) {
    if (segment.empty()) return false;
    if (segment.find_first_of("<>:\"|?*") != std::string_view::npos) return false;
    // Windows drops trailing dots and blanks: "a.txt." would be written as "a.txt".
    if (segment.back() == '.' || segment.back() == ' ') return false;
    return !is_device_name(segment);
}

std::string file_name_key(std::string_view utf8) {
    std::string key;
    key.reserve(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            key += ascii_upper(static_cast<char>(c));
            ++i;
            continue;
        }
        ucs4_t cp = 0;
        const int len = u8_mbtouc(&cp, bytes + i, utf8.size() - i);
        if (cp == 0xFFFD && !(len == 3 && utf8.compare(i, 3, "\xEF\xBF\xBD") == 0)) {
            key.append(utf8.substr(i, static_cast<std::size_t>(len)));  // not UTF-8: as it is
        } else {
            uint8_t out[6];
            const int n = u8_uctomb(out, uc_toupper(cp), sizeof out);
            if (n > 0) key.append(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
        }
        i += static_cast<std::size_t>(len);
    }
    return key;
}

}  // namespace vel
