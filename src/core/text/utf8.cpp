#include "core/text/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vel {

std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        min = 0x80;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        min = 0x800;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        min = 0x10000;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() - pos < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

namespace {

// The characters Unicode treats as white space (the set Python's str.strip() removes).
bool is_unicode_space(char32_t cp) {
    if (cp >= 0x09 && cp <= 0x0D) return true;
    if (cp >= 0x1C && cp <= 0x20) return true;
    switch (cp) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    char32_t cp;
    while (pos < bytes.size()) {
        // Runs of ASCII, most of any manifest, are passed over eight bytes at a time.
        while (bytes.size() - pos >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            if (word & 0x8080808080808080ull) break;
            pos += 8;
        }
        if (pos == bytes.size()) break;
        const std::size_t len = decode_utf8(bytes, pos, cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

bool has_utf8_bom(std::string_view bytes) {
    return bytes.substr(0, 3) == "\xEF\xBB\xBF";
}

std::string trim_unicode_ws(std::string_view text) {
    const auto plain_end = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0x20 && b < 0x80;
    };
    // The usual case, a text that starts and ends with a visible ASCII character.
    if (!text.empty() && plain_end(text.front()) && plain_end(text.back()))
        return std::string(text);
    // Walk forward once, remembering where the first and the last non-space character lie.
    // An invalid byte counts as a non-space character of length one.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        std::size_t len = decode_utf8(text, pos, cp);
        const bool space = len != 0 && is_unicode_space(cp);
        if (len == 0) len = 1;
        if (!space) {
            if (begin == text.size()) begin = pos;
            end = pos + len;
        }
        pos += len;
    }
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (; pos < text.size(); ++pos) {
        // Each lead byte starts a code point; continuation bytes (10xxxxxx) belong to it.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (count == 0) break;
            --count;
        }
    }
    return text.substr(0, pos);
}

}  // namespace vel
