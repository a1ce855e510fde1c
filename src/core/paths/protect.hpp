// The launcher's own file names, never overwritten, deleted or listed as unlisted.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace vel {

// The names every launcher protects whatever its executable is called: CONFIG_NAME, CACHE_NAME,
// SERIAL_NAME and INSTALLED_NAME with their ".tmp", LOCK_NAME and the entry's source file name. The
// publishing tool skips the same ones.
std::unordered_set<std::string> fixed_protected_names();

// fixed_protected_names() and the running executable's base name (left out when the system
// cannot tell it).
std::unordered_set<std::string> _self_names();

// Built once at start-up, read-only afterwards.
extern const std::unordered_set<std::string> SELF_PROTECT;

// Compared without regard to ASCII letter case: on a file system that ignores case,
// "LAUNCHER.CFG.JSON" is the configuration file.
bool is_protected_name(std::string_view base_name);

}  // namespace vel
