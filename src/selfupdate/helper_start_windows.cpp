#include <vector>

#include "platform/platform.hpp"
#include "selfupdate/helper_start.hpp"
#include "selfupdate/scripts.hpp"

namespace vel {

// The script names the staged build by the launcher's name and ".new", relative to its folder.
std::optional<std::string> start_helper_script(const std::filesystem::path& /*staged*/,
                                               const std::filesystem::path& target) {
    std::filesystem::path script_path = target;
    script_path += ".update.cmd";
    const bool network_folder = platform::is_network_path(target);
    std::string text;
    try {
        text = windows_update_script(platform::utf8_path(target.filename()), network_folder);
    } catch (const ScriptPathError& e) {
        return std::string(e.what());
    }
    if (auto failure = write_helper_script(script_path, text)) return failure;
    // The script runs in the launcher's folder and is named relative to it: a "%" in the
    // folder's name would be expanded by cmd in its command line. A network folder has to be
    // named in full (cmd leaves it for the Windows folder before it reads the line).
    const std::string script_name = platform::utf8_path(script_path.filename());
    const std::vector<std::string> argv{
        "cmd", "/c", network_folder ? platform::utf8_path(script_path) : ".\\" + script_name};
    return platform::start_detached(argv, target.parent_path());
}

}  // namespace vel
