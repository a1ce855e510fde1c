// One launcher at a time per game folder. Whoever checks or repairs a folder (the command line,
// the window) holds this lock for the whole check and repair; a second launcher on the same
// folder is told so at once instead of sharing its files. The lock lives in LOCK_NAME in the
// game folder and dies with the process: a crash leaves nothing stale behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace vel {

// Protected like the hash cache: never a manifest entry, never listed as unlisted.
inline constexpr std::string_view LOCK_NAME = ".vel_launcher.lock";

// What a front end shows when another launcher holds the folder.
inline constexpr std::string_view FOLDER_BUSY_TEXT =
    "Launcher lain sedang memeriksa atau memperbarui folder game ini; tunggu sampai selesai.";

class FolderLock {
  public:
    enum class State {
        Held,         // this object holds the folder until it is destroyed or released
        Busy,         // another launcher (or another FolderLock) holds it
        Unavailable,  // no lock file can be made (missing or read-only folder): not held, and
                      // the caller may go on, since no other launcher can write there either
    };

    // Takes the lock of `game_dir` without waiting.
    explicit FolderLock(const std::filesystem::path& game_dir);
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state() const { return state_; }
    bool busy() const { return state_ == State::Busy; }
    // Unavailable: the system's reason.
    const std::string& failure() const { return failure_; }
    void release() noexcept;

  private:
    State state_ = State::Unavailable;
    platform::NativeHandle handle_ = -1;
    std::string failure_;
};

}  // namespace vel
