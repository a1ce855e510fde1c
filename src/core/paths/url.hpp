// Address rules: which addresses the launcher may contact, and how paths become addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vel {

// Returns `url` unchanged when it is an http or https address with a non-empty authority,
// otherwise nothing. Splits by the generic URL syntax (see url.cpp for the exact rules).
std::optional<std::string> check_url(std::string_view url);

// An address as it may be shown (log lines, the address report): the user information before
// "@" in the authority, where a password would stand, is replaced by "***", and control
// characters are shown as "%XX". Never used to make a request.
std::string display_url(std::string_view url);

// Percent-encodes a relative path's UTF-8 bytes: letters, digits, "_.-~/" stay, every other
// byte becomes "%XX" with upper-case hex digits.
std::string percent_encode_path(std::string_view rel);

}  // namespace vel
