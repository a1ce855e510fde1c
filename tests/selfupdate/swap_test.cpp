// The whole road on the real system: a launcher updates itself, exits, and the detached helper
// swaps the file and starts the new build. The launcher lives in a folder whose name would run
// commands if the helper script quoted it carelessly.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/hashing/sha256.hpp"
#include "platform/platform.hpp"
#include "support/eventually.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::eventually;

// The restarted build creates its mark and then writes it: wait for the whole text, not for
// the file alone (it can be seen empty in between).
bool holds(const fs::path& file, const std::string& text) {
    try {
        return fs::exists(file) && test::read_file(file) == text;
    } catch (const std::exception&) {
        return false;  // still being written, or held by its writer
    }
}

bool any_file_named(const fs::path& root, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == name) return true;
    }
    return false;
}

#ifndef _WIN32

TEST(SelfUpdateSwap, LauncherInAHostileFolderIsReplacedAndRestarted) {
    test::TempDir tmp{"vel-swap"};
    const fs::path work = tmp / "cwd";  // the launcher's working directory
    const fs::path folder = tmp / "game $(touch pwned) \"q\" `touch pwned` \\ end";
    fs::create_directories(work);
    fs::create_directories(folder);
    const fs::path launcher = folder / "vel launcher $x";
    fs::copy_file(VEL_SELFUPDATE_STANDIN_BIN, launcher);
    fs::permissions(launcher, fs::perms::owner_all);

    const fs::path marker = tmp / "new-build-ran.txt";
    const std::string build = "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n";
    test::LoopbackServer server;
    server.serve("/launcher/vel_launcher", build);

    test::ProcessOptions options;
    options.cwd = work;
    options.env = test::no_proxy_env();
    options.timeout = std::chrono::seconds(30);
    const auto result = test::run_process({launcher.string(), server.url("/launcher/vel_launcher"),
                                           sha256_hex(build), std::to_string(build.size())},
                                          options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Launcher baru siap. Menutup dan membuka ulang.\n");

    // The helper waits a second, moves the staged build in, starts it and deletes itself.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }, std::chrono::seconds(15)))
        << "the new build never ran";
    EXPECT_TRUE(eventually([&] { return holds(marker, launcher.string() + "\n"); },
                           std::chrono::seconds(15)))
        << test::read_file(marker);
    EXPECT_EQ(test::read_file(launcher), build);
    fs::path script = launcher;
    script += ".update.sh";
    EXPECT_TRUE(eventually([&] { return !fs::exists(script); }, std::chrono::seconds(15)));
    fs::path staged = launcher;
    staged += ".new";
    EXPECT_FALSE(fs::exists(staged));

    EXPECT_FALSE(any_file_named(tmp.path(), "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

#else

// cmd runs the ".cmd" helper: the folder's name holds blanks, letters outside ASCII and every
// character cmd gives a meaning of its own; none of them may run a command or break a path.
TEST(SelfUpdateSwap, LauncherInAFolderCmdWouldMisreadIsReplacedAndRestarted) {
    const std::vector<std::string> folders = {
        "Spiele \xC3\x84rger & (x) 100% ^ ! \xE6\xB8\xB8\xE6\x88\xB2",
        "a%PATH%b ^ !x! (y) & copy nul pwned.txt & %~f0",
    };
    for (const auto& name : folders) {
        SCOPED_TRACE(name);
        test::TempDir tmp{"vel-swap"};
        const fs::path work = tmp / "cwd";
        const fs::path folder = tmp / platform::path_from_utf8(name);
        fs::create_directories(work);
        fs::create_directories(folder);
        const fs::path launcher = folder / "vel_launcher.exe";
        fs::copy_file(VEL_SELFUPDATE_STANDIN_BIN, launcher);

        // The new build is the same program with bytes after its image, which Windows ignores:
        // the swap shows in the file, and the restarted program leaves its mark.
        const std::string build = test::read_file(VEL_SELFUPDATE_STANDIN_BIN) + "new build";
        test::LoopbackServer server;
        server.serve("/launcher/vel_launcher.exe", build);

        test::ProcessOptions options;
        options.cwd = work;
        options.env = test::no_proxy_env();
        options.timeout = std::chrono::seconds(60);
        const auto result = test::run_process(
            {platform::utf8_path(launcher), server.url("/launcher/vel_launcher.exe"),
             sha256_hex(build), std::to_string(build.size())},
            options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Launcher baru siap. Menutup dan membuka ulang.\n");

        fs::path mark = launcher;
        mark += ".ran";
        ASSERT_TRUE(eventually([&] { return fs::exists(mark); }, std::chrono::seconds(60)))
            << "the new build never ran";
        EXPECT_TRUE(eventually([&] { return holds(mark, platform::utf8_path(launcher)); },
                               std::chrono::seconds(15)))
            << test::read_file(mark);
        EXPECT_EQ(test::read_file(launcher), build);
        fs::path script = launcher;
        script += ".update.cmd";
        EXPECT_TRUE(eventually([&] { return !fs::exists(script); }, std::chrono::seconds(30)));
        fs::path staged = launcher;
        staged += ".new";
        EXPECT_FALSE(fs::exists(staged));
        EXPECT_FALSE(any_file_named(tmp.path(), "pwned.txt"));
    }
}

#endif

}  // namespace
}  // namespace vel
