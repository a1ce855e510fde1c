/*
 * Tests for OrderedRun, which runs a number of items on a fixed number of threads and hands their
 * results to take(i) in index order, whatever order they finish in. Each index can be taken only
 * once. A second take, an index past the end or an item that abandon dropped throws
 * std::logic_error, and an item's own exception is rethrown by its take. Workers made through
 * MakeWorker may hold items and finish them later through Finish, and their drain finishes
 * whatever they still hold.
 */
#include "core/run/ordered_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vel {
namespace {

using namespace std::chrono_literals;

// A one-shot gate the test opens while items wait on it.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // open is read and written only under mu, and the predicate wait copes with spurious wakeups
    // and with a release that comes before the wait.
    bool open = false;
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            // The flag is set under the lock and notify_all runs after unlocking, so a waiter
            // cannot miss the change.
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(OrderedRun, ResultsComeInIndexOrderWhateverFinishesFirst) {
    Gate gate;
    // The first item finishes last: it waits until every later one has run.
    std::atomic<int> finished{0};
    OrderedRun<std::string> run(50, 4, [&](std::size_t i) {
        if (i == 0) {
            gate.wait();
            return std::string("first");
        }
        ++finished;
        return std::to_string(i);
    });
    while (finished.load() < 49) std::this_thread::sleep_for(1ms);
    // The gate opens only after the other 49 items have finished, so item 0 is sure to finish
    // last.
    gate.release();
    EXPECT_EQ(run.take(0), "first");
    for (std::size_t i = 1; i < 50; ++i) EXPECT_EQ(run.take(i), std::to_string(i));
    EXPECT_THROW(run.take(3), std::logic_error);  // taken already
    // 50 is one past the last index.
    EXPECT_THROW(run.take(50), std::logic_error);
}

TEST(OrderedRun, ManyTinyItemsAllArriveOnce) {
    std::atomic<int> calls{0};
    OrderedRun<std::size_t> run(100000, 3, [&](std::size_t i) {
        ++calls;
        return i * 2;
    });
    for (std::size_t i = 0; i < run.size(); ++i) ASSERT_EQ(run.take(i), i * 2);
    // After every take, join lets the count of calls prove that each index ran exactly once.
    run.join();
    EXPECT_EQ(calls.load(), 100000);
}

TEST(OrderedRun, ItemExceptionIsRaisedByTake) {
    OrderedRun<int> run(2, 2, [](std::size_t i) -> int {
        if (i == 0) throw std::runtime_error("boom");
        return 7;
    });
    // Item 0's exception does not stop item 1 from giving its result.
    EXPECT_THROW(run.take(0), std::runtime_error);
    EXPECT_EQ(run.take(1), 7);
}

TEST(OrderedRun, AbandonDropsWaitingItemsAndAwaitsRunningOnes) {
    std::atomic<int> started{0};
    std::atomic<int> completed{0};
    Gate gate;
    {
        OrderedRun<int> run(100, 2, [&](std::size_t i) {
            ++started;
            gate.wait();
            ++completed;
            return static_cast<int>(i);
        });
        while (started.load() < 2) std::this_thread::sleep_for(1ms);
        // Both threads are blocked in running items, so the other 98 items are still waiting when
        // the run is abandoned.
        run.abandon();
        std::thread opener([&] {
            std::this_thread::sleep_for(20ms);
            gate.release();
        });
        // Waits for the two running items before it can say that item 99 never began.
        EXPECT_THROW(run.take(99), std::logic_error);
        // completed is already 2 when take returns, which shows that take waited for the running
        // items.
        EXPECT_EQ(completed.load(), 2);
        opener.join();
    }
    // Still 2 after the run is destroyed, so no dropped item ran later.
    EXPECT_EQ(started.load(), 2);
}

TEST(OrderedRun, TakeOfARunningItemAfterAbandonWaitsForIt) {
    std::atomic<bool> started{false};
    Gate gate;
    OrderedRun<int> run(10, 1, [&](std::size_t i) {
        started = true;
        gate.wait();
        return static_cast<int>(i) + 40;
    });
    while (!started.load()) std::this_thread::sleep_for(1ms);
    run.abandon();
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.release();
    });
    EXPECT_EQ(run.take(0), 40);  // it was running: awaited, not dropped
    EXPECT_THROW(run.take(1), std::logic_error);
    opener.join();
}

TEST(OrderedRun, DestructionWithWaitingItemsJoinsWithoutRunningThem) {
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    Gate gate;
    std::thread opener;
    {
        // One thread and 11 items: item 0 blocks, and the other ten wait behind it.
        OrderedRun<int> run(11, 1, [&](std::size_t i) {
            if (i == 0) {
                started = true;
                gate.wait();
            }
            ++ran;
            return 0;
        });
        while (!started.load()) std::this_thread::sleep_for(1ms);
        // The gate opens while the run is being destroyed, so the destructor must wait for item 0
        // and must not start the rest.
        opener = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            gate.release();
        });
    }
    opener.join();
    // The running item finished before the run was gone; none of the waiting ones ran.
    EXPECT_EQ(ran.load(), 1);
}

// Holds every item not divisible by 3 and finishes the held ones five at a time, the rest
// when its thread runs dry; `forget` items are never finished.
class Holding final : public OrderedRun<int>::Worker {
  public:
    explicit Holding(std::size_t forget) : forget_(forget) {}
    std::optional<int> start(std::size_t i, OrderedRun<int>::Finish& finish) override {
        // Multiples of 3 return their result at once. Any other item is held and finished later
        // through finish.
        if (i % 3 == 0) return static_cast<int>(i);
        // The forget_ index is neither returned nor held, so no result is ever given for it.
        if (i != forget_) held_.push_back(i);
        if (held_.size() == 5) drain(finish);
        return std::nullopt;
    }
    void drain(OrderedRun<int>::Finish& finish) override {
        for (const std::size_t i : held_) finish(i, static_cast<int>(i));
        held_.clear();
    }

  private:
    std::size_t forget_;
    std::vector<std::size_t> held_;
};

TEST(OrderedRun, HeldItemsComeInIndexOrderOnceFinished) {
    for (unsigned threads : {1u, 3u}) {
        OrderedRun<int> run(1000, threads, OrderedRun<int>::MakeWorker([] {
                                // Casting -1 gives the largest std::size_t, an index the run never
                                // reaches, so no item is forgotten.
                                return std::make_unique<Holding>(static_cast<std::size_t>(-1));
                            }));
        for (std::size_t i = 0; i < run.size(); ++i) ASSERT_EQ(run.take(i), static_cast<int>(i));
    }
}

// A held item that its worker never finishes fails at take() instead of waiting for ever.
TEST(OrderedRun, HeldItemNeverFinishedFailsAtTake) {
    OrderedRun<int> run(20, 2, OrderedRun<int>::MakeWorker([] {
                            return std::make_unique<Holding>(std::size_t{7});
                        }));
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(run.take(i), static_cast<int>(i));
    // Item 7 throws at take instead of blocking, and the items after it still arrive.
    EXPECT_THROW(run.take(7), std::logic_error);
    for (std::size_t i = 8; i < 20; ++i) EXPECT_EQ(run.take(i), static_cast<int>(i));
}

// Abandoning a run finishes what the workers hold (their drain runs) and starts nothing more.
TEST(OrderedRun, AbandonDrainsHeldItems) {
    Gate gate;
    std::atomic<int> started{0};
    struct Blocking final : OrderedRun<int>::Worker {
        Gate& gate;
        std::atomic<int>& started;
        std::vector<std::size_t> held;
        Blocking(Gate& g, std::atomic<int>& s) : gate(g), started(s) {}
        std::optional<int> start(std::size_t i, OrderedRun<int>::Finish&) override {
            held.push_back(i);
            // The fourth start blocks the only thread, so items 0 to 3 are held and no later item
            // has started.
            if (++started == 4) gate.wait();
            return std::nullopt;
        }
        void drain(OrderedRun<int>::Finish& finish) override {
            for (const std::size_t i : held) finish(i, static_cast<int>(i) + 100);
        }
    };
    OrderedRun<int> run(50, 1, OrderedRun<int>::MakeWorker([&] {
                            return std::make_unique<Blocking>(gate, started);
                        }));
    while (started.load() < 4) std::this_thread::sleep_for(1ms);
    // The run is abandoned before the gate opens. The blocked start then returns, and drain
    // finishes the held items with i + 100.
    run.abandon();
    gate.release();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(run.take(i), static_cast<int>(i) + 100);
    // Item 4 was never started, so take throws.
    EXPECT_THROW(run.take(4), std::logic_error);
    EXPECT_EQ(started.load(), 4);
}

}  // namespace
}  // namespace vel
