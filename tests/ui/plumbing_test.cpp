// The hand-over from worker threads to the window: order, delays, and a window that is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include "ui/bar.hpp"
#include "ui/launcher_app.hpp"
#include "ui_support.hpp"

namespace vel::ui {
namespace {

using namespace std::chrono_literals;

// Four threads post 300 calls each, 1200 in all. Taking a number and posting happen under one
// lock, so the numbers reach the port in increasing order. The window must therefore run them as
// 0, 1, …, 1199.
TEST(Plumbing, PostsFromSeveralThreadsRunInPostingOrder) {
    test::WindowFixture f;
    const WindowPort port = f.app->port();
    constexpr int THREADS = 4, EACH = 300;
    std::mutex order;
    int next = 0;
    std::vector<int> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < EACH; ++i) {
                // The lock fixes a global posting order to compare with.
                std::lock_guard guard(order);
                const int n = next++;
                // n is captured by value because next keeps changing. seen is written only from
                // the posted calls and is read only after wait_for has seen all of them.
                port.post([&seen, n](LauncherApp&) { seen.push_back(n); });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(test::wait_for([&] { return seen.size() == THREADS * EACH; }));
    // Each index must hold its own number, so any reordering or lost call fails here.
    for (int i = 0; i < THREADS * EACH; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

// set_status, say and log from one worker share the port's order. say and log land in _said as
// text plus style: WARNING shows as "warn", and say's second argument is taken as the style. The
// line break in each expected string separates the text from its style.
TEST(Plumbing, SayLogAndStatusKeepTheirOrderAcrossKinds) {
    test::WindowFixture f;
    std::thread worker([port = f.app->port()] {
        port.set_status("satu", 0.1, 0.1);
        port.say("dua", "acc");
        port.log("tiga", WARNING);
        port.set_status("empat", std::nullopt, std::nullopt, true);
        port.say("lima", "ok");
    });
    worker.join();
    std::vector<std::string> trace;
    // Only three entries are expected because set_status changes the status label and bar_file,
    // not _said.
    ASSERT_TRUE(test::wait_for([&] { return f.app->_said.size() == 3; }));
    for (const auto& [line, style] : f.app->_said) trace.push_back(line + style);
    EXPECT_EQ(trace, (std::vector<std::string>{"dua\nacc", "tiga\nwarn", "lima\nok"}));
    EXPECT_EQ(f.app->status->text().toStdString(), "empat");
    // The last set_status wins: its text replaces "satu", and its true argument puts bar_file into
    // indeterminate mode.
    EXPECT_TRUE(f.app->bar_file->indet());
}

// The first call spins a nested loop for 100 ms. The later posts must run inside that loop, before
// "box closed", so one call that has not returned holds nothing back.
TEST(Plumbing, ACallInANestedEventLoopDoesNotHoldBackTheOthers) {
    // A modal message box runs its own event loop inside a posted call.
    test::WindowFixture f;
    const WindowPort port = f.app->port();
    std::vector<std::string> seen;
    port.post([&](LauncherApp&) {
        seen.push_back("box opens");
        QEventLoop modal;
        // With modal as the context, the single shot ends only this nested loop, after 100 ms.
        QTimer::singleShot(100, &modal, &QEventLoop::quit);
        modal.exec();
        seen.push_back("box closed");
    });
    port.post([&](LauncherApp&) { seen.push_back("first"); });
    port.post([&](LauncherApp&) { seen.push_back("second"); });
    ASSERT_TRUE(test::wait_for([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"box opens", "first", "second", "box closed"}));
}

// The delayed call is posted first, yet it must run second, and no sooner than 150 ms after start.
TEST(Plumbing, DelayedPostRunsLaterAndAfterEarlierOnes) {
    test::WindowFixture f;
    const WindowPort port = f.app->port();
    std::vector<std::string> seen;
    // start is taken before anything is posted, so delayed_at covers the whole delay and can only
    // be a lower bound.
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration delayed_at{};
    std::thread([&] {
        port.post(
            [&](LauncherApp&) {
                seen.push_back("later");
                delayed_at = std::chrono::steady_clock::now() - start;
            },
            150ms);
        port.post([&](LauncherApp&) { seen.push_back("now"); });
    }).join();
    ASSERT_TRUE(test::wait_for([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"now", "later"}));
    EXPECT_GE(delayed_at, 150ms);
}

TEST(Plumbing, PostsAfterTheWindowIsGoneAreDropped) {
    auto f = std::make_unique<test::WindowFixture>();
    const WindowPort port = f->app->port();
    int ran = 0;
    // Waiting posts, an immediate and a delayed one, die with the window.
    port.post([&](LauncherApp&) { ++ran; });
    port.post([&](LauncherApp&) { ++ran; }, 20ms);
    port.say("tidak terlihat");
    // Destroying the window must drop both waiting posts and the say, including the 20 ms delayed
    // one.
    f->app.reset();
    EXPECT_FALSE(port.window_alive());
    // After the window is gone, post reports a refused call by returning false.
    EXPECT_FALSE(port.post([&](LauncherApp&) { ++ran; }));
    std::thread([port] {
        port.say("x");
        port.log("y", ERROR);
        port.set_status("z", 0.5, 0.5, true);
        // The callable from log_sink is used like log and must be dropped the same way.
        port.log_sink()("w", MUTED);
    }).join();
    // The condition never holds, so this only pumps events for 100 ms, long past the 20 ms delay.
    test::wait_for([] { return false; }, 100ms);
    EXPECT_EQ(ran, 0);
}

TEST(Plumbing, WorkersPostingWhileTheWindowCloses) {
    // Threads keep posting through the destruction; nothing may crash or run late.
    auto f = std::make_unique<test::WindowFixture>();
    const WindowPort port = f->app->port();
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, port] {
            while (!stop) {
                port.say("baris");
                port.post([&](LauncherApp&) { ++ran; });
            }
        });
    }
    // Waits up to 2 s for more than 50 calls to have run, so the workers are surely posting when
    // the window goes.
    test::wait_for([&] { return ran > 50; }, 2000ms);
    f->app.reset();
    // Any call run after reset, during the 50 ms pump or in settle, would push ran above at_close.
    const int at_close = ran;
    test::wait_for([] { return false; }, 50ms);
    // stop is set only after the pump, so posts keep arriving at a window that no longer exists.
    // The workers hold their own copies of port.
    stop = true;
    for (auto& worker : workers) worker.join();
    test::settle();
    EXPECT_EQ(ran, at_close);
}

}  // namespace
}  // namespace vel::ui
