#include "core/paths/protect.hpp"

#include "core/config/constants.hpp"
#include "core/files/folder_lock.hpp"
#include "core/paths/portable_names.hpp"
#include "platform/platform.hpp"

namespace vel {

std::unordered_set<std::string> fixed_protected_names() {
    // The cache's temporary file and the folder lock belong to the launcher as much as the
    // cache itself: a manifest entry of that name would be overwritten or taken away by them.
    // So does the serial state, which a manifest must not be able to lower by replacing it, and
    // the record of installed files, which says what an update may take away.
    return {std::string(CONFIG_NAME),
            std::string(CACHE_NAME),
            std::string(CACHE_NAME) + ".tmp",
            std::string(SERIAL_NAME),
            std::string(SERIAL_NAME) + ".tmp",
            std::string(INSTALLED_NAME),
            std::string(INSTALLED_NAME) + ".tmp",
            std::string(LOCK_NAME),
            std::string(LAUNCHER_SOURCE_NAME)};
}

std::unordered_set<std::string> _self_names() {
    std::unordered_set<std::string> names = fixed_protected_names();
    try {
        const auto exe = platform::executable_path();
        if (!exe.empty() && exe.has_filename()) {
            const auto u8 = exe.filename().u8string();
            names.emplace(u8.begin(), u8.end());
        }
    } catch (...) {
        // Without the executable's name start-up goes on with the fixed names.
    }
    return names;
}

const std::unordered_set<std::string> SELF_PROTECT = _self_names();

bool is_protected_name(std::string_view base_name) {
    for (const auto& name : SELF_PROTECT) {
        if (equals_ignoring_ascii_case(base_name, name)) return true;
    }
    return false;
}

}  // namespace vel
