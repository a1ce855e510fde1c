/*
 * Takes the game folder's lock file without waiting and maps the platform's outcome onto the three
 * states. Release runs from the destructor, from move assignment or by hand, and only a Held state
 * unlocks. A move hands the handle over and leaves the source Unavailable with handle -1, so the
 * source's destructor unlocks nothing.
 */
#include "core/files/folder_lock.hpp"

#include <utility>

namespace vel {

FolderLock::FolderLock(const std::filesystem::path& game_dir) {
    auto attempt = platform::lock_file(game_dir / std::string(LOCK_NAME));
    switch (attempt.outcome) {
        case platform::LockAttempt::Outcome::Held:
            state_ = State::Held;
            handle_ = attempt.handle;
            break;
        case platform::LockAttempt::Outcome::Busy:
            state_ = State::Busy;
            break;
        case platform::LockAttempt::Outcome::Unavailable:
            state_ = State::Unavailable;
            failure_ = std::move(attempt.failure);
            break;
    }
}

FolderLock::~FolderLock() {
    release();
}

// The source becomes Unavailable, so its destructor's release() returns at once and cannot unlock
// the handle now owned here.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : state_(other.state_),
      handle_(std::exchange(other.handle_, -1)),
      failure_(std::move(other.failure_)) {
    other.state_ = State::Unavailable;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        // Whatever this object held is given back first; overwriting handle_ without it would keep
        // that lock until the process ends.
        release();
        state_ = std::exchange(other.state_, State::Unavailable);
        handle_ = std::exchange(other.handle_, -1);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

void FolderLock::release() noexcept {
    if (state_ != State::Held) return;
    // The lock file itself stays: removing it would let a third launcher lock a new file
    // while a second still waits on the old one.
    platform::unlock_file(std::exchange(handle_, -1));
    // Back to Unavailable, so a later release() or the destructor does not unlock the handle
    // again.
    state_ = State::Unavailable;
}

}  // namespace vel
