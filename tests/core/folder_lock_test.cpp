#include "core/files/folder_lock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/paths/protect.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace vel {
namespace {

namespace fs = std::filesystem;
using State = FolderLock::State;

TEST(FolderLock, OneHolderAtATime) {
    test::TempDir game;
    FolderLock first(game.path());
    ASSERT_EQ(first.state(), State::Held) << first.failure();
    FolderLock second(game.path());
    EXPECT_EQ(second.state(), State::Busy);
    EXPECT_TRUE(second.busy());

    first.release();
    FolderLock third(game.path());
    EXPECT_EQ(third.state(), State::Held);

    // Moving hands the lock over; the moved-from object holds nothing.
    FolderLock moved(std::move(third));
    EXPECT_EQ(moved.state(), State::Held);
    EXPECT_EQ(FolderLock(game.path()).state(), State::Busy);
}

TEST(FolderLock, MissingFolderIsUnavailable) {
    test::TempDir tmp;
    FolderLock lock(tmp / "missing");
    EXPECT_EQ(lock.state(), State::Unavailable);
    EXPECT_FALSE(lock.failure().empty());
}

TEST(FolderLock, NameIsProtected) {
    EXPECT_TRUE(is_protected_name(LOCK_NAME));
}

#ifndef _WIN32

TEST(FolderLock, ALinkAtTheNameIsReplacedNotFollowed) {
    test::TempDir tmp;
    const auto outside = tmp / "outside.txt";
    test::write_file(outside, "precious");
    const auto game = tmp / "game";
    fs::create_directories(game);
    fs::create_symlink(outside, game / std::string(LOCK_NAME));

    FolderLock lock(game);
    EXPECT_EQ(lock.state(), State::Held) << lock.failure();
    EXPECT_FALSE(fs::is_symlink(game / std::string(LOCK_NAME)));
    EXPECT_EQ(test::read_file(outside), "precious");
}

// Another process holds the lock (util-linux flock(1) locks the shell's descriptor, which the
// shell then keeps as it becomes `sleep`); once that process is killed the system drops the
// lock and nothing stale is left.
TEST(FolderLock, DiesWithItsProcess) {
    test::TempDir game;
    const std::string lock_path = (game / std::string(LOCK_NAME)).string();
    const std::string ready = (game / "ready").string();
    // touch must not inherit the lock's descriptor: it could still hold it, orphaned, after the
    // holder is killed.
    const std::string script =
        "exec 9>>'" + lock_path + "' && flock -n 9 && touch '" + ready + "' 9>&- && exec sleep 60";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(ready) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(ready));

    EXPECT_EQ(FolderLock(game.path()).state(), State::Busy);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(FolderLock(game.path()).state(), State::Held);
}

#endif

}  // namespace
}  // namespace vel
