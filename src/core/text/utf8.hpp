// UTF-8 helpers for text that comes from files and the network.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vel {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Decodes the strict UTF-8 sequence that starts at `pos` (< bytes.size()): returns its length
// and stores its code point in `cp`, or returns 0 when the bytes there form no valid sequence.
std::size_t decode_utf8(std::string_view bytes, std::size_t pos, char32_t& cp);

// True when the text starts with the UTF-8 byte-order mark (which counts as a parse failure).
bool has_utf8_bom(std::string_view bytes);

// Removes every Unicode white space character at both ends (blanks, tabs, line and paragraph
// separators, U+00A0, U+2000..U+200A, U+3000 and the rest). Invalid UTF-8 is left as it is.
std::string trim_unicode_ws(std::string_view text);

// The first `count` code points of valid UTF-8 text (all of it when it is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace vel
