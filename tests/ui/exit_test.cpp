// Closing the window ends the process with status 0 at once, also while a worker runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel::test {
namespace {

TEST(WindowExit, ClosingWithABusyThreadExitsWithZero) {
    TempDir home("vel-ui-exit");
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result =
        run_process({VEL_UI_EXIT_PROBE_BIN, home.path().string()}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "closing");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

#ifndef _WIN32
// Running, not ended and waiting to be reaped (the container's first process may never reap).
bool alive(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid) + "/stat";
    std::error_code ec;
    if (!std::filesystem::exists(proc, ec)) return false;
    const std::string stat = read_file(proc);
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The game is a process of its own: the launcher's end does not end it.
TEST(WindowExit, TheGameOutlivesTheLauncher) {
    TempDir home("vel-ui-exit");
    write_file(home / "Game.exe",
               "#!/bin/sh\necho $$ > pid.txt\nwhile [ ! -e quit ]; do sleep 0.05; done\n");
    std::filesystem::permissions(home / "Game.exe", std::filesystem::perms::owner_all);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const ProcessResult result =
        run_process({VEL_UI_EXIT_PROBE_BIN, home.path().string(), "Game.exe"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(home / "pid.txt") && read_file(home / "pid.txt").size() > 1;
    }));
    const pid_t game = std::stoi(read_file(home / "pid.txt"));
    EXPECT_TRUE(alive(game)) << "the game ended with the launcher";
    write_file(home / "quit", "");
    EXPECT_TRUE(eventually([&] { return !alive(game); }));
}
#endif

}  // namespace
}  // namespace vel::test
