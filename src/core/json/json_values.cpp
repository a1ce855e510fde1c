/*
 * Loose readings of nlohmann JSON values that manifest and config code share: truthiness, integer
 * extraction, text rendering, digest checking and object member lookup. The functions are
 * independent and keep no mutable state.
 */
#include "core/json/json_values.hpp"

#include <array>
#include <limits>

namespace vel {

// A null pointer reads as not set, so a member() result can be passed straight in.
bool is_set(const Json* value) {
    return value != nullptr && is_set(*value);
}

bool is_set(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>();
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float:
            return value.get<double>() != 0.0;
        case Json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        // Only emptiness counts: an array holding just null or false is still set.
        case Json::value_t::object:
        case Json::value_t::binary:
            return !value.empty();
        case Json::value_t::null:
        case Json::value_t::discarded:
            return false;
    }
    return false;
}

std::optional<std::int64_t> whole_number(const Json& value) {
    // The parser keeps "1.0" and "1e3" as floating point: only integer literals count.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // An unsigned value above INT64_MAX, such as 9223372036854775808, gives nothing rather
        // than wrapping to a negative number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::string text_form(const Json& value) {
    // Only a top-level string comes back unquoted; a string inside an array keeps its quotes in
    // the dump.
    if (value.is_string()) return value.get<std::string>();
    // Replace instead of throwing: broken manifests may carry invalid UTF-8 inside arrays.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    // Every manifest element and cache entry asks: one table look-up a character, no branch.
    static constexpr auto lower_hex = [] {
        std::array<bool, 256> table{};
        for (char c : std::string_view("0123456789abcdef"))
            table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    bool ok = true;
    // With &= instead of an early return, an upper-case 'A' still leaves ok false.
    for (const char c : text) ok &= lower_hex[static_cast<unsigned char>(c)];
    return ok;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    // Each call builds a std::string from key for the lookup.
    const auto it = object.find(std::string(key));
    // The pointer points into object and is valid only while object lives unchanged.
    return it == object.end() ? nullptr : &*it;
}

}  // namespace vel
