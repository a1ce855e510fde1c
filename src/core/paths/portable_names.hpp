// File names that every supported file system can hold and that mean one file everywhere.
// Players are on Windows, so a manifest is judged by Windows' rules on every platform: the
// same manifest is accepted, refused and matched the same way wherever the launcher runs.
#pragma once

#include <string>
#include <string_view>

namespace vel {

// False for a path segment Windows cannot hold as an ordinary file name: a reserved device
// name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and their superscript forms, also
// with an extension), a name ending in "." or " ", or one holding any of <>:"|?*.
// NUL and other control characters are judged by safe_relpath itself.
bool is_portable_segment(std::string_view segment);

// The key under which Windows finds a file: every code point upper-cased by its simple
// mapping, as NTFS compares names. Two paths with the same key are one file there.
std::string file_name_key(std::string_view utf8);

// Equal without regard to ASCII letter case.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vel
