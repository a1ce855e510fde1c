// A flag that any thread may set, clear and test (the window's BATAL button).
#pragma once

#include <atomic>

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

}  // namespace vel
