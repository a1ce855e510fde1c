// How the launcher reads loosely typed JSON values from the network and the config file.
// These conventions hold everywhere a manifest member or a configuration value is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vel {

using Json = nlohmann::json;

// Not set: absent (nullptr), null, false, 0, "", [] or {}. Everything else is set.
bool is_set(const Json* value);
bool is_set(const Json& value);

// A JSON number written without fraction or exponent part; anything else gives nothing.
std::optional<std::int64_t> whole_number(const Json& value);

// A text unchanged, a number as its decimal text, any other value as its compact JSON text.
std::string text_form(const Json& value);

// Exactly 64 characters of 0-9 and a-f.
bool is_hex_digest(std::string_view text);

// The member `key` of an object; nullptr when absent or when `object` is not an object.
const Json* member(const Json& object, std::string_view key);

}  // namespace vel
