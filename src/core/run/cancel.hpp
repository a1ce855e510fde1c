// A flag that any thread may set, clear and test (the window's BATAL button).
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vel {

class CancelFlag {
  public:
    void set() noexcept { flag_.store(true, std::memory_order_relaxed); }
    void clear() noexcept { flag_.store(false, std::memory_order_relaxed); }
    bool is_set() const noexcept { return flag_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> flag_{false};
};

// Operations take `const CancelFlag*`: nullptr means the caller cannot cancel.
inline bool cancelled(const CancelFlag* cancel) noexcept {
    return cancel && cancel->is_set();
}

// The failure text of a cancelled download, and the message of Cancelled.
inline constexpr std::string_view CANCELLED_TEXT = "dibatalkan";

// Raised by operations that return a value and can only stop early by raising (the manifest
// fetch, hashing a file) when the flag stopped them.
class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error(std::string(CANCELLED_TEXT)) {}
};

}  // namespace vel
