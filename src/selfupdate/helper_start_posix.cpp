/*
 * Builds the POSIX update script, writes it as "<target>.update.sh", sets mode 0755 and starts it
 * detached through /bin/sh, so it runs even if the mode was not applied. The first failure text is
 * returned and the later steps are skipped.
 */
#include <vector>

#include "platform/platform.hpp"
#include "selfupdate/helper_start.hpp"
#include "selfupdate/scripts.hpp"

namespace vel {

std::optional<std::string> start_helper_script(const std::filesystem::path& staged,
                                               const std::filesystem::path& target) {
    std::filesystem::path script_path = target;
    script_path += ".update.sh";
    const std::string text = posix_update_script(staged.native(), target.native());
    if (auto failure = write_helper_script(script_path, text)) return failure;
    if (auto failure = platform::set_mode(script_path, 0755)) return failure;
    const std::vector<std::string> argv{"/bin/sh", script_path.native()};
    return platform::start_detached(argv);
}

}  // namespace vel
