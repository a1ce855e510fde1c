/*
 * Builds SELF_PROTECT once, during static initialisation, from the configuration, cache and source
 * names plus the running executable's file name when the platform reports one.
 */
#include "core/protect.hpp"

#include "core/constants.hpp"
#include "core/platform.hpp"

namespace vel {

std::unordered_set<std::string> fixed_protected_names() {
    return {std::string(CONFIG_NAME), std::string(CACHE_NAME), std::string(LAUNCHER_SOURCE_NAME)};
}

std::unordered_set<std::string> _self_names() {
    std::unordered_set<std::string> names = fixed_protected_names();
    try {
        const auto exe = platform::executable_path();
        if (!exe.empty() && exe.has_filename()) {
            const auto u8 = exe.filename().u8string();
            // The UTF-8 bytes of the file name are copied into a std::string by iterator range.
            names.emplace(u8.begin(), u8.end());
        }
    } catch (...) {
        // Without the executable's name start-up goes on with the fixed names.
    }
    return names;
}

const std::unordered_set<std::string> SELF_PROTECT = _self_names();

}  // namespace vel
