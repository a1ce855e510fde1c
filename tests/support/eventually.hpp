// Waiting in tests for what another process or thread finishes in its own time.
#pragma once

#include <chrono>
#include <functional>

namespace vel::test {

// Polls `done` until it holds or `limit` has passed (then looks once more). Bounded, so a fault
// fails the test instead of hanging it.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace vel::test
