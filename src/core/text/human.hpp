// Byte counts as the player reads them in the progress line: "1,023 B", "1.5 MB".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vel {

// Units B, KB, MB, GB by powers of 1024, chosen on the unrounded value (so 1024 * 1024 - 1
// gives "1024.0 KB"); GB is the last unit. Bytes as a whole number with "," between groups of
// three, the other units with one decimal and a point. The same under every locale. Nothing
// counts as 0.
std::string human(std::optional<std::int64_t> n);

}  // namespace vel
