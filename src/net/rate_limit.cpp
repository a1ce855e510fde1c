/*
 * Reads curl-style rate texts into byte counts and paces a run against one budget: take adds each
 * arrival to a running total, and hold_for compares when that total is due at the rate with the
 * time since construction.
 */
#include "net/rate_limit.hpp"

#include <algorithm>
#include <cmath>

namespace vel {

std::optional<std::uint64_t> parse_rate(std::string_view text) {
    if (text.empty() || text.size() > 24) return std::nullopt;
    double multiplier = 1;
    switch (text.back()) {
        case 'k':
        case 'K':
            multiplier = 1024.0;
            break;
        case 'm':
        case 'M':
            multiplier = 1024.0 * 1024.0;
            break;
        case 'g':
        case 'G':
            multiplier = 1024.0 * 1024.0 * 1024.0;
            break;
        default:
            break;
    }
    // A unit letter is dropped before the digits are read, so "K" alone leaves nothing and is
    // refused just below.
    if (multiplier != 1) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    double whole = 0;
    double fraction = 0;
    double scale = 1;
    bool dot = false;
    bool digits = false;
    for (char c : text) {
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digits = true;
        if (dot) {
            scale /= 10;
            fraction += (c - '0') * scale;
        } else {
            whole = whole * 10 + (c - '0');
        }
    }
    // A fraction needs a unit: "1.5M" gives floor(1.5 × 1048576) = 1572864 bytes, but "1.5" is
    // refused.
    if (!digits || (dot && multiplier == 1)) return std::nullopt;
    const double bytes = std::floor((whole + fraction) * multiplier);
    // Zero and results that floor to zero, such as "0.0001K" (0.1024 bytes), are refused, and the
    // upper bound keeps the cast within uint64.
    if (bytes < 1 || bytes > 1e18) return std::nullopt;
    return static_cast<std::uint64_t>(bytes);
}

RateCap::RateCap(std::uint64_t bytes_per_second)
    : rate_(std::max<std::uint64_t>(1, bytes_per_second)) {}

std::chrono::milliseconds RateCap::hold_for() const {
    // The time at which the bytes taken are due, less a tenth of a second of allowance.
    const double due_s = static_cast<double>(taken_) / static_cast<double>(rate_) - 0.1;
    const double elapsed_s = std::chrono::duration<double>(Clock::now() - start_).count();
    if (due_s <= elapsed_s) return std::chrono::milliseconds(0);
    // Rounded up, so a hold never ends before the bytes are due.
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::ceil((due_s - elapsed_s) * 1000)));
}

}  // namespace vel
