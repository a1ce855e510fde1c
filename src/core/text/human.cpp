/*
 * Turns a byte count into text. human divides by 1024 until the value is under 1024 or the unit is
 * GB. Whole bytes are then written by grouped with commas, and other units by one_decimal with one
 * decimal, both through std::to_chars.
 */
#include "core/text/human.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vel {

namespace {

// Digits of a non-negative whole number with "," between groups of three.
std::string grouped(double whole) {
    std::array<char, 64> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), whole,
                                         std::chars_format::fixed, 0);
    const std::string_view text(digits.data(), ec == std::errc() ? end - digits.data() : 0);
    std::string out;
    // A leading minus stays outside the groups: -1234 gives "-1,234".
    const std::size_t lead = text.front() == '-' ? 1 : 0;
    out.append(text.substr(0, lead));
    for (std::size_t i = lead; i < text.size(); ++i) {
        // A comma goes before each digit whose count of remaining digits, itself included, is a
        // multiple of three: 1234567 gives 1,234,567.
        if (i > lead && (text.size() - i) % 3 == 0) out += ',';
        out += text[i];
    }
    return out;
}

// One decimal, a point as separator: std::to_chars never consults the locale.
std::string one_decimal(double value) {
    std::array<char, 64> text{};
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
    return ec == std::errc() ? std::string(text.data(), end) : std::string("0.0");
}

}  // namespace

std::string human(std::optional<std::int64_t> n) {
    constexpr std::array<std::string_view, 4> UNITS = {"B", "KB", "MB", "GB"};
    double value = n ? static_cast<double>(*n) : 0.0;
    for (std::size_t unit = 0; unit < UNITS.size(); ++unit) {
        // 1536 is not below 1024, so it is divided once to 1.5 and prints as "1.5 KB".
        if (value < 1024.0 || unit + 1 == UNITS.size()) {
            std::string text = unit == 0 ? grouped(std::nearbyint(value)) : one_decimal(value);
            text += ' ';
            text += UNITS[unit];
            return text;
        }
        value /= 1024.0;
    }
    return "0 B";
}

}  // namespace vel
