// The helper scripts that swap the launcher's file once the launcher has exited: wait, move the
// staged build over the target (retrying while the old process still holds it), start the new
// launcher, delete the script. Plain text builders, the same on every platform.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vel {

// Raised when a path cannot be written into a helper script safely.
class ScriptPathError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "<target>.update.sh" for /bin/sh: six lines, each ended by LF. Paths are UTF-8 (or the
// system's bytes); inside their double quotes \ " $ and ` are escaped so a file name can never
// run a command.
std::string posix_update_script(std::string_view staged, std::string_view target);

// "<target>.update.cmd" for cmd: eight lines, each ended by CR LF, ASCII only, written beside
// the launcher and run with the launcher's folder as its working folder. The script names
// both files relative to it and never the folder itself: cmd would expand a "%" in the folder's
// name in the command line that starts the script, and wine's cmd also in the text it
// substitutes for "%~dp0". So any folder a player may have works. `target_name` is the
// launcher's file name; the staged build is that name followed by ".new". In a network folder
// (`network_folder`), where cmd cannot keep its working folder, one more line after the second
// enters the script's own folder with pushd "%~dp0". Raises ScriptPathError for a name holding
// "%", a double quote, a control character, a separator or anything outside ASCII.
std::string windows_update_script(std::string_view target_name, bool network_folder = false);

}  // namespace vel
