/*
 * Stores and checks the anti-rollback state of signed manifests, and converts the manifest's UTC
 * timestamps to and from seconds since 1970. parse_utc_time and format_utc_time are inverses, both
 * built on civil-date arithmetic over a 400-year era of 146097 days. read_serial_state classifies
 * the state file before reading anything, so a link, folder or oversized file is reported as
 * Unreadable rather than taken for absent. store_accepted_serial reads first and writes only a
 * strictly higher serial, so the stored value never goes down.
 */
#include "net/manifest_serial.hpp"

#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

#include "core/files/whole_file.hpp"
#include "platform/platform.hpp"

namespace vel {
namespace {

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts the year from March so that a leap day falls at the end of the year; e.g. 1970-01-01
    // gives y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `count` decimal digits at `at`.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
    // Callers have already checked the length, so every index is inside `text`; at most four
    // digits give 9999, so `value` cannot overflow.
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Decimal digits without sign, blanks around them ignored; nothing past the largest serial.
std::optional<std::int64_t> parse_serial(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    // Text that is empty or only blanks holds no serial.
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Rejects before multiplying; the limit is (max - digit) / 10, so a twentieth digit past
        // 9223372036854775807 returns nothing instead of wrapping.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

SerialState unreadable(std::string why) {
    SerialState state;
    state.kind = SerialState::Kind::Unreadable;
    state.why = std::move(why);
    return state;
}

}  // namespace

std::optional<std::int64_t> parse_utc_time(std::string_view text) {
    // 0123456789012345678
    // YYYY-MM-DDTHH:MM:SSZ
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    // A non-digit in any field, such as a sign or a space, makes the whole text invalid.
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    static constexpr unsigned MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*mo < 1 || *mo > 12 || *d < 1) return std::nullopt;
    // February gets 29 days only in leap years, so 2024-02-29 passes, while 2023-02-29 and
    // 1900-02-29 fail.
    const unsigned last = MONTH_DAYS[*mo - 1] + (*mo == 2 && leap(*y) ? 1 : 0);
    if (*d > last || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    // E.g. "1970-01-02T00:00:01Z" gives 1 day * 86400 + 1 = 86401.
    return days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *s;
}

std::string format_utc_time(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // C++ division truncates toward zero, so a negative time would leave a negative remainder; -1
    // becomes day -1 with 86399 seconds, printed as 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The inverse of days_from_civil.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char out[64];
    std::snprintf(out, sizeof out, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return out;
}

SerialState read_serial_state(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    // Checked before `ec`, because symlink_status also reports a missing file through `ec`; a
    // missing file is the Absent default, not an error.
    if (status.type() == fs::file_type::not_found) return {};
    if (ec) return unreadable(ec.message());
    // symlink_status does not follow links, so a link is seen here as itself and is refused
    // whatever it points to.
    if (status.type() == fs::file_type::symlink) return unreadable("tautan, bukan berkas biasa");
    if (status.type() == fs::file_type::directory) return unreadable("folder, bukan berkas biasa");
    if (status.type() != fs::file_type::regular) return unreadable("bukan berkas biasa");
    platform::ReadFile in = platform::open_read(file);
    if (!in.is_open()) return unreadable("tidak dapat dibuka");
    // A serial with blanks around it; anything longer is not one.
    char buffer[64];
    std::size_t got = 0;
    // Reads until the 64-byte buffer is full or the file ends; short reads are added up.
    while (got < sizeof buffer) {
        const std::ptrdiff_t n = in.read(buffer + got, sizeof buffer - got);
        if (n < 0) return unreadable("tidak dapat dibaca");
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A full buffer means the file holds 64 bytes or more, which is too long for a serial with
    // blanks around it, so it is not parsed.
    const auto serial =
        got < sizeof buffer ? parse_serial(std::string_view(buffer, got)) : std::nullopt;
    if (!serial) return unreadable("isinya bukan serial");
    SerialState state;
    state.kind = SerialState::Kind::Held;
    state.serial = *serial;
    return state;
}

std::optional<std::int64_t> read_accepted_serial(const std::filesystem::path& file) {
    const SerialState state = read_serial_state(file);
    if (state.kind != SerialState::Kind::Held) return std::nullopt;
    return state.serial;
}

std::optional<std::string> store_accepted_serial(const std::filesystem::path& file,
                                                 std::int64_t serial) {
    // An equal or higher stored serial leaves the file untouched and reports no failure; an absent
    // or unreadable file gives nothing here, so it is overwritten.
    if (const auto held = read_accepted_serial(file); held && *held >= serial) return std::nullopt;
    return write_whole_file(file, std::to_string(serial) + "\n");
}

}  // namespace vel
