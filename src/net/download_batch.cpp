#include "net/download_batch.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long one turn of the loop waits for the network: short enough that a cancel and a due
// retry are seen at once.
constexpr std::chrono::milliseconds TURN{25};

// The partial file's name as the file system compares it: Windows folds case.
std::string part_key(const fs::path& part) {
    std::string key = platform::utf8_path(part);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

struct Active {
    std::size_t index = 0;
    std::unique_ptr<BatchTransfer> download;
    std::string key;
    int attempts = 0;
    std::optional<Clock::time_point> due;  // waiting for another attempt
    std::optional<std::string> last_failure;
    bool running = false;
};

class Batch {
  public:
    Batch(std::size_t count, const BatchNextFn& next, const BatchDoneFn& done,
          const BatchOptions& options)
        : count_(count),
          next_(next),
          done_(done),
          opt_(options),
          jobs_(std::max(1u, options.jobs)),
          http_(options.cancel) {
        on_bytes_ = [this](std::size_t n) {
            if (opt_.rate) {
                opt_.rate->take(n);
                // Held at once, not after the turn: on a fast link one turn of libcurl drains
                // megabytes of socket buffers, and the file's last burst would end it early.
                if (opt_.rate->hold_for().count() > 0) http_.hold(true);
            }
            if (opt_.on_bytes) opt_.on_bytes(n);
        };
    }

    void run() {
        for (;;) {
            const bool stopping = cancelled(opt_.cancel);
            if (stopping) give_up_waiting();
            if (!stopping) {
                start_due();
                start_new();
            }
            if (active_.empty() && (stopping || next_index_ >= count_)) return;
            if (opt_.rate) {
                // Over the budget: nobody receives until the bytes taken are due.
                const auto hold = opt_.rate->hold_for();
                http_.hold(hold.count() > 0);
                if (hold.count() > 0) {
                    std::this_thread::sleep_for(std::min(hold, TURN));
                    continue;
                }
            }
            if (http_.running() == 0) {
                // Only retries waiting for their time (or an item whose partial file is busy,
                // which cannot be: it waits only behind a running one).
                std::this_thread::sleep_for(std::min(TURN, until_next_due()));
                continue;
            }
            http_.run_for(TURN);
        }
    }

  private:
    std::size_t slots_taken() const {
        return static_cast<std::size_t>(std::count_if(active_.begin(), active_.end(),
                                                      [](const auto& a) { return a->running; }));
    }
    bool key_busy(const std::string& key) const {
        return std::any_of(active_.begin(), active_.end(),
                           [&](const auto& a) { return a->key == key; });
    }
    std::chrono::milliseconds until_next_due() const {
        auto wait = TURN;
        const auto now = Clock::now();
        for (const auto& a : active_) {
            if (!a->due) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*a->due - now);
            wait = std::min(wait, std::max(left, std::chrono::milliseconds(1)));
        }
        return wait;
    }

    void start_due() {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < active_.size(); ++i) {
            Active& a = *active_[i];
            if (!a.due || *a.due > now || slots_taken() >= jobs_) continue;
            a.due.reset();
            attempt(a);
        }
    }

    void start_new() {
        while (next_index_ < count_ && slots_taken() < jobs_ && !cancelled(opt_.cancel)) {
            if (pending_) {
                // Its partial file is another running item's: wait for that one.
                if (key_busy(pending_->key)) return;
                auto a = std::move(pending_);
                ++next_index_;
                active_.push_back(std::move(a));
                attempt(*active_.back());
                continue;
            }
            const std::size_t index = next_index_;
            std::optional<BatchItem> item = next_(index);
            if (!item) {
                ++next_index_;
                continue;
            }
            auto a = std::make_unique<Active>();
            a->index = index;
            DownloadOptions options;
            options.on_bytes = on_bytes_;
            options.cancel = opt_.cancel;
            options.timeout = opt_.timeout;
            options.part = item->part;
            options.min_free = opt_.min_free;
            options.resume = opt_.resume;
            try {
                if (item->range) {
                    a->download = std::make_unique<RangeDownload>(
                        item->url, item->part, *item->range,
                        static_cast<std::uint64_t>(item->size.value_or(0)), std::move(options));
                } else {
                    a->download = std::make_unique<FileDownload>(
                        item->url, item->dest, item->sha256, item->size, std::move(options));
                }
            } catch (...) {
                ++next_index_;
                done_(index, std::nullopt, std::current_exception());
                continue;
            }
            a->key = part_key(a->download->part());
            if (item->range) a->key += "@" + std::to_string(item->range->from);
            pending_ = std::move(a);
        }
    }

    void attempt(Active& a) {
        a.running = true;
        ++a.attempts;
        Active* slot = &a;
        StreamCallbacks callbacks = a.download->callbacks();
        // Small reads under a cap, so that no transfer takes a big bite past the budget.
        if (opt_.rate)
            callbacks.buffer_size =
                std::clamp<std::uint64_t>(opt_.rate->rate() / 64, 16 * 1024, 512 * 1024);
        http_.add(a.download->url(), std::move(callbacks), opt_.timeout,
                  [this, slot](HttpBatch::Outcome outcome) { ended(*slot, std::move(outcome)); });
    }

    void ended(Active& a, HttpBatch::Outcome outcome) {
        a.running = false;
        DownloadEnd end = a.download->finish(outcome.complete, outcome.error);
        if (end.restart && !cancelled(opt_.cancel)) {
            // Not the server's fault as such: the next attempt asks for the whole file.
            --a.attempts;
            a.due = Clock::now();
            return;
        }
        if (end.failure && end.transient && a.attempts <= opt_.retry.retries &&
            !cancelled(opt_.cancel)) {
            a.last_failure = std::move(end.failure);
            a.due = Clock::now() + pause_before_retry(a.attempts, end.retry_after);
            return;
        }
        finish(a, std::move(end.failure));
    }

    std::chrono::milliseconds pause_before_retry(int attempts,
                                                 std::optional<std::chrono::seconds> asked) {
        const RetryPolicy& r = opt_.retry;
        if (asked) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::min<std::chrono::seconds>(*asked, r.longest_wait));
        }
        auto delay = r.first_delay;
        for (int i = 1; i < attempts && delay < r.longest_delay; ++i) delay *= 2;
        return std::min(delay, r.longest_delay);
    }

    // A cancel ends the wait of every item between attempts: it is as good as interrupted.
    void give_up_waiting() {
        for (std::size_t i = 0; i < active_.size();) {
            Active& a = *active_[i];
            if (a.due) {
                a.due.reset();
                finish(a, std::string(CANCELLED_TEXT));
            } else {
                ++i;
            }
        }
    }

    // Reports the item and forgets it; `a` is gone afterwards.
    void finish(Active& a, std::optional<std::string> failure) {
        const std::size_t index = a.index;
        const auto at = std::find_if(active_.begin(), active_.end(),
                                     [&](const auto& p) { return p.get() == &a; });
        std::unique_ptr<Active> gone = std::move(*at);
        active_.erase(at);
        done_(index, std::move(failure), nullptr);
    }

    std::size_t count_;
    const BatchNextFn& next_;
    const BatchDoneFn& done_;
    const BatchOptions& opt_;
    std::size_t jobs_;
    HttpBatch http_;
    ByteCallback on_bytes_;
    std::size_t next_index_ = 0;
    std::unique_ptr<Active> pending_;  // asked for, waiting for its partial file to be free
    std::vector<std::unique_ptr<Active>> active_;
};

}  // namespace

void download_batch(std::size_t count, const BatchNextFn& next, const BatchDoneFn& done,
                    const BatchOptions& options) {
    Batch batch(count, next, done, options);
    batch.run();
}

}  // namespace vel
