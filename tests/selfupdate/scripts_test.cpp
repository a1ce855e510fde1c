#include "selfupdate/scripts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

// The script as /bin/sh runs it: after the launcher has exited it moves the staged build over
// the launcher, starts it and deletes itself; no folder name can make it run anything else.
TEST(UpdateScripts, PosixScriptSwapsStartsAndRemovesItselfInAnyFolder) {
    const char* folders[] = {
        "game",
        "a $(touch pwned) `touch pwned` \"q\" \\b $HOME",
        "caf\xC3\xA9 & 'x' ; touch pwned",
    };
    for (const char* name : folders) {
        SCOPED_TRACE(name);
        test::TempDir tmp{"vel-script"};
        const fs::path work = tmp / "cwd";
        const fs::path folder = tmp / name;
        fs::create_directories(work);
        fs::create_directories(folder);
        const fs::path target = folder / "vel_launcher";
        const fs::path staged = folder / "vel_launcher.new";
        const fs::path script = folder / "vel_launcher.update.sh";
        const fs::path marker = tmp / "ran.txt";
        // printf, not echo: dash's echo would turn the folder's backslash into an escape.
        const std::string build = "#!/bin/sh\nprintf '%s\\n' \"$0\" > '" + marker.string() + "'\n";
        test::write_file(target, "old build");
        test::write_file(staged, build);
        test::write_file(script, posix_update_script(staged.string(), target.string()));

        test::ProcessOptions options;
        options.cwd = work;
        const auto result = test::run_process({"/bin/sh", script.string()}, options);
        EXPECT_EQ(result.status, 0) << result.err;

        ASSERT_TRUE(test::eventually([&] { return fs::exists(marker); }));
        EXPECT_TRUE(
            test::eventually([&] { return test::read_file(marker) == target.string() + "\n"; }));
        EXPECT_EQ(test::read_file(target), build);
        EXPECT_FALSE(fs::exists(staged));
        EXPECT_FALSE(fs::exists(script));
        for (const auto& entry : fs::recursive_directory_iterator(tmp.path()))
            EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    }
}

#endif

TEST(UpdateScripts, WindowsScriptBytes) {
    EXPECT_EQ(windows_update_script("Launcher.exe"),
              "@echo off\r\n"
              "setlocal DisableDelayedExpansion\r\n"
              ":retry\r\n"
              "\"%SystemRoot%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
              "move /y \"Launcher.exe.new\" \"Launcher.exe\" >nul 2>&1\r\n"
              "if errorlevel 1 goto retry\r\n"
              "start \"\" \".\\Launcher.exe\"\r\n"
              "del \"Launcher.exe.update.cmd\" >nul 2>&1\r\n");
    // A network folder: the script enters its own folder first.
    EXPECT_EQ(windows_update_script("L.exe", true),
              "@echo off\r\n"
              "setlocal DisableDelayedExpansion\r\n"
              "pushd \"%~dp0\"\r\n"
              ":retry\r\n"
              "\"%SystemRoot%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul\r\n"
              "move /y \"L.exe.new\" \"L.exe\" >nul 2>&1\r\n"
              "if errorlevel 1 goto retry\r\n"
              "start \"\" \".\\L.exe\"\r\n"
              "del \"L.exe.update.cmd\" >nul 2>&1\r\n");
}

TEST(UpdateScripts, WindowsTakesCmdsSpecialCharactersAndRefusesWhatItCannotWrite) {
    const std::string script = windows_update_script("Vell & (x) ^!.exe");
    EXPECT_NE(script.find("move /y \"Vell & (x) ^!.exe.new\" \"Vell & (x) ^!.exe\" >nul 2>&1\r\n"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("start \"\" \".\\Vell & (x) ^!.exe\"\r\n"), std::string::npos);

    // "%": cmd would expand it in the command line that starts the script, where it has no
    // escape.
    for (const char* name :
         {"100%PATH%.exe", "a\"b.exe", "Caf\xC3\xA9.exe", "a\nb.exe", "sub\\L.exe", "sub/L.exe"})
        EXPECT_THROW(windows_update_script(name), ScriptPathError) << name;
}

}  // namespace
}  // namespace vel
