// Positioning an open stream past 2 GiB on every system (a delta update writes a big file's
// pieces in place).
#pragma once

#include <cstdint>
#include <cstdio>

namespace vel::platform {

// Moves the stream to byte `offset` from the start. False with errno set on failure.
bool seek_to(std::FILE* f, std::uint64_t offset);

}  // namespace vel::platform
