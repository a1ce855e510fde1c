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

// A file in the script's own folder, quoted. cmd expands %NAME% even inside quotes, before
// it splits commands: "%%" is one literal "%". A double quote would end the quoting, and is
// not allowed in Windows file names anyway.
std::string cmd_beside_script(std::string_view name) {
    std::string out = "\"%~dp0";
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            throw ScriptPathError("name outside ASCII cannot be written into the helper script: " +
                                  std::string(name));
        }
        if (c == '"' || b < 0x20 || b == 0x7F || c == '/' || c == '\\') {
            throw ScriptPathError("name cannot be written into the helper script: " +
                                  std::string(name));
        }
        if (c == '%') out += '%';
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

std::string windows_update_script(std::string_view target_name) {
    const std::string s = cmd_beside_script(std::string(target_name) + ".new");
    const std::string t = cmd_beside_script(target_name);
    std::string script;
    script += "@echo off\r\n";
    // "!" in a folder name stays literal even where delayed expansion is on by default.
    script += "setlocal DisableDelayedExpansion\r\n";
    script += ":retry\r\n";
    script += "ping -n 2 127.0.0.1 >nul\r\n";
    script += "move /y " + s + " " + t + " >nul 2>&1\r\n";
    script += "if errorlevel 1 goto retry\r\n";
    script += "start \"\" " + t + "\r\n";
    script += "del \"%~f0\" >nul 2>&1\r\n";
    return script;
}

}  // namespace vel
