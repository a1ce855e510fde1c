/*
 * Turns the --expires text into a UTC time stamp, either from a day or hour span or from a time
 * given as it stands, and checks a --channel name. Both throw PublishError quoting the offending
 * text.
 */
#include "signing_options.hpp"

#include <optional>
#include <string>

#include "net/manifest_serial.hpp"
#include "publish.hpp"

namespace vel::publish {

namespace {

// "30d", "12h": seconds, or nothing.
std::optional<std::int64_t> span_seconds(std::string_view text) {
    // One unit letter plus one to six digits, so the largest span, 999999d, is about 8.6e10
    // seconds and cannot overflow.
    if (text.size() < 2 || text.size() > 7) return std::nullopt;
    const char unit = text.back();
    const std::int64_t per = unit == 'd' ? 86400 : unit == 'h' ? 3600 : 0;
    if (per == 0) return std::nullopt;
    std::int64_t count = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        // "30d" gives count 30, then 30 * 86400 = 2592000 seconds; an uppercase unit such as "30D"
        // is refused.
        count = count * 10 + (c - '0');
    }
    return count * per;
}

}  // namespace

std::string expiry_time(std::string_view text, std::int64_t now) {
    std::int64_t at = 0;
    // A span is tried before a time stamp, and span_seconds accepts only lowercase d and h.
    if (const auto span = span_seconds(text)) {
        at = now + *span;
    } else if (const auto parsed = parse_utc_time(text)) {
        at = *parsed;
    } else {
        throw PublishError(
            "expires must read YYYY-MM-DDTHH:MM:SSZ (UTC) or a span such as 30d "
            "or 12h: " +
            std::string(text));
    }
    // Launchers would refuse it at once.
    if (at <= now) {
        // "0d" and "0h" give at == now and are refused here as well.
        throw PublishError("expires " + format_utc_time(at) + " is not in the future (now " +
                           format_utc_time(now) + ")");
    }
    // A parsed time is formatted again too, so the caller always gets format_utc_time's form.
    return format_utc_time(at);
}

void check_channel_name(std::string_view name) {
    // An empty name is refused, as is any character outside the listed set.
    const bool usable = !name.empty() && name.find_first_not_of(
                                             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789._-") == std::string_view::npos;
    if (!usable)
        throw PublishError("channel: letters, digits, '.', '_' and '-' only: " + std::string(name));
}

}  // namespace vel::publish
