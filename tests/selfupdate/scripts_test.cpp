#include "selfupdate/scripts.hpp"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(UpdateScripts, PosixScriptBytes) {
    EXPECT_EQ(posix_update_script("/opt/vel/launcher.new", "/opt/vel/launcher"),
              "#!/bin/sh\n"
              "sleep 1\n"
              "while ! mv -f \"/opt/vel/launcher.new\" \"/opt/vel/launcher\" 2>/dev/null; do "
              "sleep 1; done\n"
              "chmod +x \"/opt/vel/launcher\" 2>/dev/null\n"
              "\"/opt/vel/launcher\" &\n"
              "rm -f \"$0\"\n");
}

TEST(UpdateScripts, PosixEscapesWhatTheShellWouldExpand) {
    const std::string script =
        posix_update_script("/a $(x) `y` \"q\" \\b/l.new", "/a $(x) `y` \"q\" \\b/l");
    const std::string quoted_target = "\"/a \\$(x) \\`y\\` \\\"q\\\" \\\\b/l\"";
    EXPECT_EQ(script,
              "#!/bin/sh\n"
              "sleep 1\n"
              "while ! mv -f \"/a \\$(x) \\`y\\` \\\"q\\\" \\\\b/l.new\" " +
                  quoted_target +
                  " 2>/dev/null; do sleep 1; done\n"
                  "chmod +x " +
                  quoted_target + " 2>/dev/null\n" + quoted_target +
                  " &\n"
                  "rm -f \"$0\"\n");
    // UTF-8 names and other punctuation pass unchanged.
    EXPECT_NE(posix_update_script("/x/caf\xC3\xA9 & 'a'.new", "/x/t")
                  .find("\"/x/caf\xC3\xA9 & 'a'.new\""),
              std::string::npos);
}

TEST(UpdateScripts, WindowsScriptBytes) {
    EXPECT_EQ(windows_update_script("C:\\Games\\Vellmora\\Launcher.exe.new",
                                    "C:\\Games\\Vellmora\\Launcher.exe"),
              "@echo off\r\n"
              "setlocal\r\n"
              ":retry\r\n"
              "ping -n 2 127.0.0.1 >nul\r\n"
              "move /y \"C:\\Games\\Vellmora\\Launcher.exe.new\" "
              "\"C:\\Games\\Vellmora\\Launcher.exe\" >nul 2>&1\r\n"
              "if errorlevel 1 goto retry\r\n"
              "start \"\" \"C:\\Games\\Vellmora\\Launcher.exe\"\r\n"
              "del \"%~f0\" >nul 2>&1\r\n");
}

TEST(UpdateScripts, WindowsDoublesPercentAndRefusesWhatItCannotWrite) {
    const std::string script =
        windows_update_script("C:\\100%PATH% & (x)\\L.exe.new", "C:\\100%PATH% & (x)\\L.exe");
    EXPECT_NE(script.find("move /y \"C:\\100%%PATH%% & (x)\\L.exe.new\" "
                          "\"C:\\100%%PATH%% & (x)\\L.exe\" >nul 2>&1\r\n"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("start \"\" \"C:\\100%%PATH%% & (x)\\L.exe\"\r\n"), std::string::npos);

    EXPECT_THROW(windows_update_script("C:\\a\"b\\L.exe.new", "C:\\a\"b\\L.exe"), ScriptPathError);
    EXPECT_THROW(windows_update_script("C:\\Spiele\\Caf\xC3\xA9\\L.exe.new",
                                       "C:\\Spiele\\Caf\xC3\xA9\\L.exe"),
                 ScriptPathError);
    EXPECT_THROW(windows_update_script("C:\\a\nb\\L.exe.new", "C:\\a\nb\\L.exe"), ScriptPathError);
}

}  // namespace
}  // namespace vel
