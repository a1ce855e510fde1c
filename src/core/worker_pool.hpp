// A fixed number of threads that run submitted tasks in submission order and hand the results
// back strictly in that order: take(i) waits for the i-th result, whichever task finishes
// first. Work that has not begun can be abandoned; the threads are joined before the pool is
// gone, so no task outlives the pool.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace vel {

template <class R>
class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads) {
        threads = std::max(1u, threads);
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }

    // Abandons queued work, waits for running work and joins every thread.
    ~WorkerPool() {
        abandon();
        join();
    }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a task; returns its position. Throws std::logic_error after abandon() or join().
    std::size_t submit(std::function<R()> task) {
        std::size_t index;
        {
            std::lock_guard lock(mu_);
            if (abandoned_ || stopping_)
                throw std::logic_error("worker pool no longer accepts work");
            index = tasks_.size();
            tasks_.push_back(std::move(task));
            results_.emplace_back();
        }
        work_cv_.notify_one();
        return index;
    }

    // Waits for the result of task `index` and moves it out (each result can be taken once).
    // A task's exception is raised here. Throws std::logic_error for an abandoned task.
    R take(std::size_t index) {
        std::unique_lock lock(mu_);
        if (index >= results_.size()) throw std::logic_error("no such task in the worker pool");
        auto settled = [&] { return index >= results_.size() || results_[index].ready; };
        while (!settled()) {
            // Woken for a batch of finished results, or after a short while for whatever is
            // ready: waking per result would cost a context switch per tiny task.
            waiting_for_ = index;
            done_cv_.wait_for(lock, CONSUMER_TICK, settled);
            waiting_for_ = NOT_WAITING;
        }
        if (index >= results_.size()) throw std::logic_error("task was abandoned");
        Result& r = results_[index];
        if (r.error) std::rethrow_exception(std::exchange(r.error, nullptr));
        if (!r.value) throw std::logic_error("result already taken");
        R value = std::move(*r.value);
        r.value.reset();
        return value;
    }

    // Tasks that have not begun never run; running ones go on (see wait_idle).
    void abandon() {
        std::lock_guard lock(mu_);
        abandoned_ = true;
        tasks_.resize(next_);
        results_.resize(next_);
        horizon_ = std::min(horizon_, results_.size());
        done_cv_.notify_all();  // a take() of an abandoned task must not wait forever
    }

    // Waits until no task is running.
    void wait_idle() {
        std::unique_lock lock(mu_);
        ++idle_waiters_;
        done_cv_.wait(lock, [&] { return running_ == 0; });
        --idle_waiters_;
    }

    // Lets the threads finish the queue (whatever abandon() left of it) and joins them.
    void join() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        work_cv_.notify_all();
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }

  private:
    struct Result {
        std::optional<R> value;
        std::exception_ptr error;
        bool ready = false;
    };

    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            work_cv_.wait(lock, [&] { return next_ < tasks_.size() || stopping_; });
            if (next_ >= tasks_.size()) return;
            std::size_t index = next_++;
            std::function<R()> task = std::move(tasks_[index]);
            ++running_;
            lock.unlock();

            Result r;
            try {
                r.value.emplace(task());
            } catch (...) {
                r.error = std::current_exception();
            }
            task = nullptr;  // release what the task holds outside the lock

            lock.lock();
            r.ready = true;
            results_[index] = std::move(r);
            --running_;
            while (horizon_ < results_.size() && results_[horizon_].ready) ++horizon_;
            if (should_wake()) done_cv_.notify_all();
        }
    }

    // Wake the consumer once BATCH results from the one it waits for are ready (or all that
    // exist), and wait_idle() once nothing runs.
    bool should_wake() const {
        if (idle_waiters_ > 0 && running_ == 0) return true;
        if (waiting_for_ == NOT_WAITING) return false;
        return horizon_ > waiting_for_ &&
               horizon_ >= std::min(waiting_for_ + BATCH, results_.size());
    }

    static constexpr std::size_t BATCH = 32;
    static constexpr std::chrono::milliseconds CONSUMER_TICK{5};
    static constexpr std::size_t NOT_WAITING = static_cast<std::size_t>(-1);

    std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    std::vector<std::function<R()>> tasks_;
    std::vector<Result> results_;
    std::size_t next_ = 0;  // first task no thread has taken yet
    std::size_t running_ = 0;
    std::size_t horizon_ = 0;  // first result not yet ready
    std::size_t waiting_for_ = NOT_WAITING;
    std::size_t idle_waiters_ = 0;
    bool abandoned_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vel
