// Runs work(i) for every i in [0, count) on a few threads and hands the results to the caller
// strictly in index order: take(i) waits for the i-th result, whichever finishes first.
// Threads claim the next index themselves (one atomic increment per item, no queued task and
// no lock), so items that cost a microsecond, like a cache-served file check, stay cheap.
// Items not yet begun can be abandoned; running ones are awaited before the threads are
// joined, and the threads are joined before the run is gone.
//
// A Worker (one per thread, made on that thread) may also hold items back and finish several
// at once, so that neighbouring items share their system calls: start(i) gives item i's
// result, or nothing when the item is held; held items are handed over through Finish, at the
// latest from drain(), which the thread calls once it finds no item left or the run abandoned.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vel {

template <class R>
class OrderedRun {
  public:
    // Hands over the results of held items; only on the thread that holds them.
    class Finish {
      public:
        void operator()(std::size_t index, R value) {
            if (index >= run_.count_ || ready(run_.items_[index]))
                throw std::logic_error("finish of an item that is not held");
            Item& item = run_.items_[index];
            item.value.emplace(std::move(value));
            item.done.store(true, std::memory_order_seq_cst);
            delivered_ = true;
        }

      private:
        friend class OrderedRun;
        explicit Finish(OrderedRun& run) : run_(run) {}
        OrderedRun& run_;
        bool delivered_ = false;
    };

    class Worker {
      public:
        virtual ~Worker() = default;
        // Item `index`'s result, or nothing when the worker holds the item back.
        virtual std::optional<R> start(std::size_t index, Finish& finish) = 0;
        // No more items for this thread: finish every held one.
        virtual void drain(Finish& finish) = 0;
    };
    using MakeWorker = std::function<std::unique_ptr<Worker>()>;

    OrderedRun(std::size_t count, unsigned threads, std::function<R(std::size_t)> work)
        : count_(count), work_(std::move(work)), items_(std::make_unique<Item[]>(count)) {
        start_threads(threads);
    }

    OrderedRun(std::size_t count, unsigned threads, MakeWorker make_worker)
        : count_(count),
          make_worker_(std::move(make_worker)),
          items_(std::make_unique<Item[]>(count)) {
        start_threads(threads);
    }

    // Abandons what has not begun, waits for running items and joins every thread.
    ~OrderedRun() {
        abandon();
        join();
    }

    OrderedRun(const OrderedRun&) = delete;
    OrderedRun& operator=(const OrderedRun&) = delete;

    std::size_t size() const { return count_; }

    // Waits for item `index` and moves its result out (each result can be taken once). The
    // item's exception is raised here. Throws std::logic_error for an item that was abandoned
    // before it began, or one already taken.
    R take(std::size_t index) {
        if (index >= count_) throw std::logic_error("no such item in the run");
        Item& item = items_[index];
        if (!ready(item)) wait_for(index);
        if (!ready(item)) throw std::logic_error("item was abandoned");
        if (item.error) std::rethrow_exception(std::exchange(item.error, nullptr));
        if (!item.value) throw std::logic_error("result already taken");
        R value = std::move(*item.value);
        item.value.reset();
        return value;
    }

    // Items that have not begun never run; running ones go on (see join).
    void abandon() {
        abandoned_.store(true);
        wake();  // a take() of an abandoned item must not wait for a tick
    }

    // Waits for the running items and joins the threads.
    void join() {
        std::lock_guard lock(join_mu_);
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

  private:
    struct Item {
        std::atomic<bool> done{false};
        std::optional<R> value;
        std::exception_ptr error;
    };

    static bool ready(const Item& item) { return item.done.load(std::memory_order_acquire); }

    void start_threads(unsigned threads) {
        threads = std::max(1u, threads);
        running_threads_.store(threads);
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] { make_worker_ ? run_worker() : run(); });
    }

    void run() {
        while (!abandoned_.load(std::memory_order_relaxed)) {
            const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
            if (index >= count_) break;
            Item& item = items_[index];
            try {
                item.value.emplace(work_(index));
            } catch (...) {
                item.error = std::current_exception();
            }
            done(index);
        }
        if (running_threads_.fetch_sub(1) == 1) wake();  // the last thread has nothing left
    }

    void done(std::size_t index) {
        items_[index].done.store(true, std::memory_order_seq_cst);
        // Waking the caller per item would cost a context switch per tiny item: it is woken
        // once BATCH items past the one it waits for are done, or at the end.
        const std::size_t waiting = waiting_for_.load(std::memory_order_seq_cst);
        if (waiting != NOT_WAITING && (index >= waiting + BATCH - 1 || index + 1 == count_)) wake();
    }

    // After a worker finished held items: as for single items, the caller is woken once the one
    // it waits for and the one BATCH - 1 past it (or the last) are both done. Threads finish
    // their batches in turns, so waking it for the first would wake it about once per batch.
    void delivered(Finish& finish) {
        if (!finish.delivered_) return;
        finish.delivered_ = false;
        const std::size_t waiting = waiting_for_.load(std::memory_order_seq_cst);
        if (waiting == NOT_WAITING || !ready(items_[waiting])) return;
        if (ready(items_[std::min(waiting + BATCH - 1, count_ - 1)])) wake();
    }

    void run_worker() {
        std::unique_ptr<Worker> worker;
        std::exception_ptr no_worker;
        try {
            worker = make_worker_();
        } catch (...) {
            no_worker = std::current_exception();
        }
        Finish finish(*this);
        std::vector<std::size_t> held;  // items held back, and some finished since
        while (!abandoned_.load(std::memory_order_relaxed)) {
            const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
            if (index >= count_) break;
            Item& item = items_[index];
            bool now = true;
            try {
                if (!worker) std::rethrow_exception(no_worker);
                std::optional<R> value = worker->start(index, finish);
                if (value) {
                    item.value.emplace(std::move(*value));
                } else {
                    now = false;
                    held.push_back(index);
                }
            } catch (...) {
                item.error = std::current_exception();
            }
            if (now) done(index);
            delivered(finish);
            if (held.size() >= HELD_PRUNE)
                std::erase_if(held, [this](std::size_t i) { return ready(items_[i]); });
        }
        std::exception_ptr error;
        try {
            if (worker) worker->drain(finish);
        } catch (...) {
            error = std::current_exception();
        }
        // A held item that was never finished must not leave take() waiting for ever.
        for (const std::size_t index : held) {
            Item& item = items_[index];
            if (ready(item)) continue;
            item.error =
                error ? error
                      : std::make_exception_ptr(std::logic_error("held item was never finished"));
            item.done.store(true, std::memory_order_seq_cst);
            finish.delivered_ = true;
        }
        delivered(finish);
        worker.reset();  // on its own thread, like everything it made
        if (running_threads_.fetch_sub(1) == 1) wake();
    }

    void wait_for(std::size_t index) {
        Item& item = items_[index];
        std::unique_lock lock(mu_);
        waiting_for_.store(index, std::memory_order_seq_cst);
        // The tick bounds the wait when no wake-up comes (the item was slow, others were not).
        while (!ready(item) && !finished()) cv_.wait_for(lock, CALLER_TICK);
        waiting_for_.store(NOT_WAITING, std::memory_order_relaxed);
        lock.unlock();
        // An abandoned run may still be finishing the item: running items are always awaited.
        if (!ready(item) && abandoned_.load()) join();
    }

    // No thread will finish anything more.
    bool finished() const { return running_threads_.load() == 0 || abandoned_.load(); }

    void wake() {
        { std::lock_guard lock(mu_); }
        cv_.notify_all();
    }

    static constexpr std::size_t BATCH = 1024;
    static constexpr std::chrono::milliseconds CALLER_TICK{5};
    static constexpr std::size_t NOT_WAITING = static_cast<std::size_t>(-1);
    static constexpr std::size_t HELD_PRUNE = 256;

    const std::size_t count_;
    std::function<R(std::size_t)> work_;
    MakeWorker make_worker_;
    std::unique_ptr<Item[]> items_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> abandoned_{false};
    std::atomic<std::size_t> waiting_for_{NOT_WAITING};
    std::mutex mu_;
    std::condition_variable cv_;
    std::mutex join_mu_;
    std::vector<std::thread> threads_;
    std::atomic<unsigned> running_threads_{0};
};

}  // namespace vel
