// A zip archive whose one member is `size` zero bytes, deflated, written in the time it takes
// to write its few compressed bytes: a member that takes long to extract, made quickly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vel::test {

// `size` below 4 GiB (no zip64 records).
void write_zero_zip(const std::filesystem::path& path, std::string_view name, std::uint32_t size);

}  // namespace vel::test
