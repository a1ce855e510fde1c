#include "selfupdate/scripts.hpp"

namespace vel {

namespace {

// Inside "..." the shell still gives \ " $ and ` a meaning; a backslash before each makes
// them plain characters again. Everything else (newlines included) is taken literally.
std::string sh_quoted(std::string_view path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A file of the launcher's folder, quoted, named relative to the working folder the script
// runs in. Inside quotes cmd still expands "%NAME%" (also in the command line that starts the
// script, where no escape exists), and "!" only with delayed expansion, which the script turns
// off. A double quote would end the quoting and is not allowed in Windows file names anyway.
std::string cmd_quoted_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            throw ScriptPathError("name outside ASCII cannot be written into the helper script: " +
                                  std::string(name));
        }
        if (c == '"' || c == '%' || b < 0x20 || b == 0x7F || c == '/' || c == '\\') {
            throw ScriptPathError("name cannot be written into the helper script: " +
                                  std::string(name));
        }
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string posix_update_script(std::string_view staged, std::string_view target) {
    const std::string s = sh_quoted(staged);
    const std::string t = sh_quoted(target);
    std::string script;
    script += "#!/bin/sh\n";
    script += "sleep 1\n";
    script += "while ! mv -f " + s + " " + t + " 2>/dev/null; do sleep 1; done\n";
    script += "chmod +x " + t + " 2>/dev/null\n";
    script += t + " &\n";
    script += "rm -f \"$0\"\n";
    return script;
}

std::string windows_update_script(std::string_view target_name, bool network_folder) {
    const std::string s = cmd_quoted_name(std::string(target_name) + ".new");
    const std::string t = cmd_quoted_name(target_name);
    const std::string exe = "\".\\" + t.substr(1);
    const std::string self = cmd_quoted_name(std::string(target_name) + ".update.cmd");
    std::string script;
    script += "@echo off\r\n";
    // "!" in a folder name stays literal even where delayed expansion is on by default.
    script += "setlocal DisableDelayedExpansion\r\n";
    // cmd cannot work in a network folder (\\server\share): it falls back to the Windows
    // folder. pushd maps a drive letter for it.
    if (network_folder) script += "pushd \"%~dp0\"\r\n";
    script += ":retry\r\n";
    // By its full path: cmd looks in its working folder, the game's, before PATH.
    script += "\"%SystemRoot%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n";
    script += "move /y " + s + " " + t + " >nul 2>&1\r\n";
    script += "if errorlevel 1 goto retry\r\n";
    // ".\": from the working folder, never a program of that name found on PATH.
    script += "start \"\" " + exe + "\r\n";
    script += "del " + self + " >nul 2>&1\r\n";
    return script;
}

}  // namespace vel
