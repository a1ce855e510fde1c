// Closing the window ends the process with status 0 at once, also while a worker runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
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

// The game's heartbeat count, or 0 while there is none to read.
int beat(const std::filesystem::path& home) {
    std::ifstream in(home / "game.beat");
    int n = 0;
    in >> n;
    return n;
}

// wine starts every process with its parent's own Unix standard output, so a game started by
// the probe holds the test's pipe open until it ends.
bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The game is a process of its own: the launcher's end does not end it.
TEST(WindowExit, TheGameOutlivesTheLauncher) {
    if (under_wine()) GTEST_SKIP() << "under wine the game inherits the probe's output pipe";
    TempDir home("vel-ui-exit");
    std::filesystem::copy_file(VEL_STANDIN_GAME_BIN, home / "Game.exe");
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const ProcessResult result =
        run_process({VEL_UI_EXIT_PROBE_BIN, home.path().string(), "Game.exe"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_TRUE(eventually([&] { return beat(home.path()) > 0; }));
    // Still beating after the launcher has ended.
    const int after_exit = beat(home.path());
    EXPECT_TRUE(eventually([&] { return beat(home.path()) > after_exit; }))
        << "the game ended with the launcher";
    write_file(home / "quit", "");
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(home / "game.ended"); }));
}

}  // namespace
}  // namespace vel::test
