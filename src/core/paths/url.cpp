// check_url splits an address the way the generic URL syntax (RFC 3986) does, with the
// defensive rules of common URL splitters: leading blanks and C0 controls are ignored, tabs
// and line breaks are dropped, bracketed hosts must be real IPv6 or IPvFuture literals, and a
// non-ASCII authority may not turn into a delimiter under NFKC (the normalisation IDNA uses).
#include "core/paths/url.hpp"

#include "core/text/utf8.hpp"

// Unqualified uint8_t below: libunistring's own build for Windows makes it a macro of its type.
#include <uninorm.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vel {

namespace {

bool is_alpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = s.find(sep, start);
        if (stop == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, stop - start));
        start = stop + 1;
    }
}

// Dotted quad, four decimal octets 0-255 without leading zeros.
bool is_ipv4(std::string_view s) {
    const auto octets = split(s, '.');
    if (octets.size() != 4) return false;
    for (const auto octet : octets) {
        if (octet.empty() || octet.size() > 3) return false;
        for (const char c : octet) {
            if (!is_digit(c)) return false;
        }
        if (octet.size() > 1 && octet[0] == '0') return false;
        if (std::atoi(std::string(octet).c_str()) > 255) return false;
    }
    return true;
}

// RFC 4291 text form: eight hextets, one "::" for a run of zeros, optional dotted-quad tail.
bool is_ipv6_address(std::string_view s) {
    if (s.empty()) return false;
    auto parts = split(s, ':');
    if (parts.size() < 3) return false;
    std::size_t hextets = parts.size();
    if (parts.back().find('.') != std::string_view::npos) {
        if (!is_ipv4(parts.back())) return false;
        parts.back() = "0";  // stands for the two hextets the quad fills
        ++hextets;
    }
    if (hextets > 9) return false;

    std::size_t skip = 0;  // index of the empty part that marks "::"; 0 = none
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        if (parts[i].empty()) {
            if (skip != 0) return false;  // more than one "::"
            skip = i;
        }
    }
    if (skip != 0) {
        std::size_t hi = skip;
        std::size_t lo = hextets - skip - 1;
        if (parts.front().empty() && --hi != 0) return false;  // ":x" must be "::x"
        if (parts.back().empty() && --lo != 0) return false;   // "x:" must be "x::"
        if (hi + lo >= 8) return false;                        // "::" must stand for something
    } else {
        if (hextets != 8 || parts.front().empty() || parts.back().empty()) return false;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto part = parts[i];
        if (part.empty()) continue;  // only the "::" positions can be empty at this point
        if (part.size() > 4) return false;
        for (const char c : part) {
            if (!is_hex(c)) return false;
        }
    }
    return true;
}

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool is_ipvfuture(std::string_view s) {
    if (s.empty() || (s[0] != 'v' && s[0] != 'V')) return false;
    std::size_t i = 1;
    while (i < s.size() && is_hex(s[i])) ++i;
    if (i == 1 || i >= s.size() || s[i] != '.') return false;
    ++i;
    if (i >= s.size()) return false;
    constexpr std::string_view allowed = "-._~!$&'()*+,;=:";
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (!is_alpha(c) && !is_digit(c) && allowed.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool valid_bracketed_host(std::string_view host) {
    if (!host.empty() && (host[0] == 'v' || host[0] == 'V')) return is_ipvfuture(host);
    if (is_ipv4(host)) return false;  // an IPv4 address does not belong in brackets
    // A zone ("%eth0") may follow the address; it must be non-empty and hold no second "%".
    const std::size_t pct = host.find('%');
    if (pct != std::string_view::npos) {
        const auto zone = host.substr(pct + 1);
        if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
        host = host.substr(0, pct);
    }
    return is_ipv6_address(host);
}

// Characters such as U+2100 (℀, "a/c") or U+FF1A (fullwidth colon) become delimiters under
// NFKC: an authority holding them would name another host once a resolver normalises it.
bool netloc_survives_nfkc(std::string_view netloc) {
    bool ascii = true;
    for (const char c : netloc) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    }
    if (ascii) return true;
    if (!is_valid_utf8(netloc)) return false;  // cannot be a host name
    // Delimiters already present are allowed; only new ones produced by NFKC count.
    std::string stripped;
    for (const char c : netloc) {
        if (c != '@' && c != ':' && c != '#' && c != '?') stripped += c;
    }
    std::size_t out_len = 0;
    uint8_t* out = u8_normalize(UNINORM_NFKC, reinterpret_cast<const uint8_t*>(stripped.data()),
                                stripped.size(), nullptr, &out_len);
    if (out == nullptr) return false;
    const std::string_view normal(reinterpret_cast<const char*>(out), out_len);
    const bool ok = normal.find_first_of("/?#@:") == std::string_view::npos;
    std::free(out);
    return ok;
}

}  // namespace

std::optional<std::string> check_url(std::string_view url) {
    // Only the test sees this cleaned copy; the address itself is returned untouched.
    std::size_t lead = 0;
    while (lead < url.size() && static_cast<unsigned char>(url[lead]) <= 0x20) ++lead;
    std::string rest;
    for (const char c : url.substr(lead)) {
        if (c != '\t' && c != '\r' && c != '\n') rest += c;
    }

    std::string scheme;
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos && colon > 0 && is_alpha(rest[0])) {
        bool all = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const char c = rest[i];
            if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') all = false;
        }
        if (all) {
            for (std::size_t i = 0; i < colon; ++i) {
                const char c = rest[i];
                scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            rest.erase(0, colon + 1);
        }
    }

    std::string_view netloc;
    if (rest.compare(0, 2, "//") == 0) {
        const std::size_t end = rest.find_first_of("/?#", 2);
        netloc = std::string_view(rest).substr(
            2, end == std::string::npos ? std::string::npos : end - 2);
        const bool open = netloc.find('[') != std::string_view::npos;
        const bool close = netloc.find(']') != std::string_view::npos;
        if (open != close) return std::nullopt;
        if (open) {
            auto host = netloc.substr(netloc.find('[') + 1);
            host = host.substr(0, host.find(']'));
            if (!valid_bracketed_host(host)) return std::nullopt;
        }
        if (!netloc_survives_nfkc(netloc)) return std::nullopt;
    }

    if ((scheme == "http" || scheme == "https") && !netloc.empty()) return std::string(url);
    return std::nullopt;
}

std::string display_url(std::string_view url) {
    // The authority: after "scheme://" or a leading "//", else from the start (an address
    // without a scheme, which a client may still complete).
    std::size_t start = 0;
    const std::size_t slashes = url.find("//");
    if (slashes != std::string_view::npos) {
        const auto before = url.substr(0, slashes);
        if (before.empty() ||
            (before.back() == ':' && before.find_first_of("/?#@") == std::string_view::npos))
            start = slashes + 2;
    }
    const std::size_t end = std::min(url.find_first_of("/?#", start), url.size());
    const std::size_t at = url.substr(start, end - start).rfind('@');

    std::string shown;
    shown.reserve(url.size());
    shown.append(url.substr(0, start));
    if (at != std::string_view::npos) {
        shown += "***";
        shown.append(url.substr(start + at));
    } else {
        shown.append(url.substr(start));
    }

    // Control characters (C0, DEL, C1) are shown escaped, never sent to a terminal.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto b = static_cast<unsigned char>(shown[i]);
        const bool c1 = b == 0xC2 && i + 1 < shown.size() &&
                        static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(shown[i + 1]) <= 0x9F;
        if (b < 0x20 || b == 0x7F || c1) {
            const std::size_t n = c1 ? 2 : 1;
            for (std::size_t k = 0; k < n; ++k) {
                const auto byte = static_cast<unsigned char>(shown[i + k]);
                out += '%';
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            }
            i += n - 1;
        } else {
            out += shown[i];
        }
    }
    return out;
}

std::string percent_encode_path(std::string_view rel) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(rel.size());
    for (const char c : rel) {
        if (is_alpha(c) || is_digit(c) || c == '_' || c == '.' || c == '-' || c == '~' ||
            c == '/') {
            out += c;
        } else {
            const auto b = static_cast<unsigned char>(c);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 0x0F];
        }
    }
    return out;
}

}  // namespace vel
