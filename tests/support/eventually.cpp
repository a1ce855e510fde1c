/*
 * Polls every 20 ms until the deadline, then checks once more, so a condition met during the last
 * sleep still counts.
 */
#include "support/eventually.hpp"

#include <thread>

namespace vel::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

}  // namespace vel::test
