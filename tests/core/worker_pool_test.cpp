#include "core/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace vel {
namespace {

using namespace std::chrono_literals;

// A one-shot gate the test opens while tasks wait on it.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(WorkerPool, ResultsComeInSubmissionOrderWhateverFinishesFirst) {
    WorkerPool<std::string> pool(4);
    Gate gate;
    // The first task finishes last: it waits until every later one has run.
    std::atomic<int> finished{0};
    pool.submit([&] {
        gate.wait();
        return std::string("first");
    });
    for (int i = 1; i < 50; ++i) {
        pool.submit([&, i] {
            ++finished;
            return std::to_string(i);
        });
    }
    while (finished.load() < 49) std::this_thread::sleep_for(1ms);
    gate.release();
    EXPECT_EQ(pool.take(0), "first");
    for (int i = 1; i < 50; ++i) EXPECT_EQ(pool.take(i), std::to_string(i));
}

TEST(WorkerPool, TaskExceptionIsRaisedByTake) {
    WorkerPool<int> pool(2);
    pool.submit([]() -> int { throw std::runtime_error("boom"); });
    pool.submit([] { return 7; });
    EXPECT_THROW(pool.take(0), std::runtime_error);
    EXPECT_EQ(pool.take(1), 7);
}

TEST(WorkerPool, AbandonDropsQueuedWorkAndAwaitsRunningWork) {
    std::atomic<int> started{0};
    std::atomic<int> completed{0};
    Gate gate;
    {
        WorkerPool<int> pool(2);
        for (int i = 0; i < 100; ++i) {
            pool.submit([&, i] {
                ++started;
                gate.wait();
                ++completed;
                return i;
            });
        }
        while (started.load() < 2) std::this_thread::sleep_for(1ms);
        pool.abandon();
        EXPECT_THROW(pool.submit([] { return 0; }), std::logic_error);
        EXPECT_THROW(pool.take(99), std::logic_error);
        gate.release();
        pool.wait_idle();
        EXPECT_EQ(completed.load(), 2);
        EXPECT_EQ(pool.take(0), 0);
    }
    EXPECT_EQ(started.load(), 2);
}

TEST(WorkerPool, DestructionWithQueuedWorkJoinsWithoutRunningIt) {
    std::atomic<int> ran{0};
    std::atomic<bool> started{false};
    Gate gate;
    std::thread opener;
    {
        WorkerPool<int> pool(1);
        pool.submit([&] {
            started = true;
            gate.wait();
            ++ran;
            return 0;
        });
        for (int i = 0; i < 10; ++i) {
            pool.submit([&] {
                ++ran;
                return 0;
            });
        }
        while (!started.load()) std::this_thread::sleep_for(1ms);
        opener = std::thread([&] {
            std::this_thread::sleep_for(20ms);
            gate.release();
        });
    }
    opener.join();
    // The running task finished before the pool was gone; none of the queued ones ran.
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace vel
