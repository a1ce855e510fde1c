// start_program and ChildProcess: a program started the way MAIN starts the game.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef _WIN32

// A stand-in game: tells where it ran, with what arguments and streams, waits for its "quit"
// file, then ends.
constexpr const char* STANDIN = R"(#!/bin/sh
{ pwd; echo "$#"; readlink /proc/$$/fd/0 /proc/$$/fd/2; } > ran.txt
while [ ! -e quit ]; do sleep 0.05; done
)";

// Creates the parent folders first, so a nested path such as bin/Game.exe works. It then sets the
// mode to exactly owner read, write and execute, so the script can be run through its #! line.
fs::path make_standin(const fs::path& where) {
    fs::create_directories(where.parent_path());
    test::write_file(where, STANDIN);
    fs::permissions(where, fs::perms::owner_all);
    return where;
}

// Polls until `ended()` says so; false when it never does within `limit`.
bool wait_ended(platform::ChildProcess& child, std::chrono::milliseconds limit = 10s) {
    // Uses the steady clock so that changes to the wall clock cannot stretch or cut the wait. With
    // 10ms sleeps, the default 10s limit allows about 1000 looks.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (child.ended()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Polls up to 1000 times at 10ms, about 10s. The final exists check decides, so a file that
// appears during the last sleep still counts.
bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
    return fs::exists(p);
}

TEST(StartProgram, RunsInTheGivenFolderWithoutArgumentsInItsOwnSession) {
    test::TempDir game{"vel-start"};
    const fs::path exe = make_standin(game / "bin" / "Game.exe");

    platform::ChildProcess child;
    // nullopt means start_program reported no failure. A positive id is required before it is cast
    // to pid_t for getsid.
    ASSERT_EQ(platform::start_program(exe, game.path(), child), std::nullopt);
    ASSERT_GT(child.id(), 0);
    ASSERT_TRUE(wait_for_file(game / "ran.txt"));
    // A look never waits: the game is still running.
    EXPECT_FALSE(child.ended());
    // getsid returning the child's own id means the child leads its own session.
    EXPECT_EQ(::getsid(static_cast<pid_t>(child.id())), static_cast<pid_t>(child.id()));

    // Creating quit ends the script's polling loop, so the child exits.
    test::write_file(game / "quit", "");
    EXPECT_TRUE(wait_ended(child));
    EXPECT_TRUE(child.ended());  // and stays ended

    std::this_thread::sleep_for(50ms);
    const std::string ran = test::read_file(game / "ran.txt");
    // readlink prints each target on its own line. The expected text is the resolved working
    // folder, then 0 arguments, then stdin and stderr both pointing at /dev/null.
    EXPECT_EQ(ran, fs::canonical(game.path()).string() + "\n0\n/dev/null\n/dev/null\n");
}

TEST(StartProgram, RefusalsCarryTheSystemsDescription) {
    test::TempDir game{"vel-start"};
    test::write_file(game / "NotRunnable.exe", "MZ");
    // Read and write only: the file exists but cannot be run, which gives errno 13. The missing
    // file and the missing working folder both give errno 2.
    fs::permissions(game / "NotRunnable.exe", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path runnable = make_standin(game / "Game.exe");

    struct Case {
        const char* name;
        fs::path exe;
        fs::path work_dir;
        const char* text;
    };
    const Case cases[] = {
        {"no permission to run", game / "NotRunnable.exe", game.path(), "[Errno 13] "},
        {"missing file", game / "Missing.exe", game.path(), "[Errno 2] "},
        {"missing working folder", runnable, game / "gone", "[Errno 2] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ChildProcess child;
        const auto failure = platform::start_program(c.exe, c.work_dir, child);
        ASSERT_TRUE(failure.has_value());
        // rfind(text, 0) returns 0 only when the message starts with text.
        EXPECT_EQ(failure->rfind(c.text, 0), 0u) << *failure;
        EXPECT_NE(failure->find(c.exe.string()), std::string::npos) << *failure;
        EXPECT_TRUE(child.ended());  // nothing was started
    }
}

TEST(StartProgram, ANameIsNeverSearchedOnThePath) {
    test::TempDir game{"vel-start"};
    platform::ChildProcess child;
    // "sh" has no folder part and is not in the working folder, so the call must fail instead of
    // finding it through PATH.
    EXPECT_TRUE(platform::start_program("sh", game.path(), child).has_value());
}

#endif

}  // namespace
}  // namespace vel
