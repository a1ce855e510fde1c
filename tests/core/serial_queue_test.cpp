#include "core/run/serial_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vel {
namespace {

TEST(SerialQueue, TasksRunOneAfterAnotherInTheOrderPostedWhileThePosterGoesOn) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::mutex mu;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    SerialQueue queue;
    for (int i = 0; i < 20; ++i) {
        queue.post([&, i] {
            most = std::max(most.load(), ++running);
            if (i == 0) gate.wait();  // the first holds the queue until the poster is done
            {
                std::lock_guard lock(mu);
                order.push_back(i);
            }
            --running;
        });
    }
    {
        std::lock_guard lock(mu);
        EXPECT_TRUE(order.empty());  // posting never waited for a task
    }
    open.set_value();
    queue.wait();
    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(most.load(), 1);
    // Posting after a wait starts again; a task that throws does not stop the queue.
    queue.post([] { throw std::runtime_error("dropped"); });
    queue.post([&] { order.push_back(20); });
    queue.wait();
    EXPECT_EQ(order.size(), 21u);
}

TEST(SerialQueue, TheEndRunsWhatIsStillQueued) {
    std::atomic<int> ran{0};
    {
        SerialQueue queue;
        for (int i = 0; i < 5; ++i) {
            queue.post([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 5);
    SerialQueue unused;  // never started: nothing to join
}

}  // namespace
}  // namespace vel
