#include "net/download_batch.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/host_pace.hpp"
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

// Attempts a file may be given back beyond its retries, because its server had too many
// requests at once rather than a fault of its own.
constexpr int FREE_TRIES = 3;

struct Active {
    std::size_t index = 0;
    std::unique_ptr<BatchTransfer> download;
    std::string key;
    HostPace* host = nullptr;
    int attempts = 0;
    int free_tries = 0;
    std::optional<Clock::time_point> due;  // waiting for another attempt
    std::optional<std::string> last_failure;
    bool running = false;
    // The running attempt: its transfer, when it began, the server's answer count then, and
    // whether its own answer has begun.
    std::uint64_t transfer = 0;
    Clock::time_point began{};
    std::uint64_t answers_then = 0;
    bool answered = false;
};

// "unduhan gagal (HTTP Error 503: X)|..." with "; Retry-After N s" inside the brackets.
std::string with_wait(std::string failure, std::chrono::seconds asked) {
    const std::string note = "; Retry-After " + std::to_string(asked.count()) + " s";
    const std::size_t at = failure.find(")|");
    if (at == std::string::npos) return failure + note;
    failure.insert(at, note);
    return failure;
}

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

    ~Batch() { http_.keep_connections(0); }

    void run() {
        for (;;) {
            const bool stopping = cancelled(opt_.cancel);
            if (stopping) give_up_waiting();
            if (!stopping) {
                give_up_on_gone_hosts();
                give_back_late();
                start_due();
                start_new();
                keep_connections();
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

    // Idle connections beyond what the servers take now are closed: a server that counts
    // open connections would otherwise refuse requests on the ones it still holds.
    void keep_connections() {
        std::size_t sum = 0;
        for (const auto& [key, host] : hosts_) sum += host.limit();
        if (sum == kept_) return;
        kept_ = sum;
        http_.keep_connections(sum);
    }

    HostPace& host_for(const std::string& url) {
        auto [at, fresh] = hosts_.try_emplace(host_key(url), static_cast<unsigned>(jobs_));
        return at->second;
    }

    void start_due() {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < active_.size(); ++i) {
            Active& a = *active_[i];
            if (!a.due || *a.due > now || slots_taken() >= jobs_ || !a.host->may_start()) continue;
            a.due.reset();
            attempt(a);
        }
    }

    // Every file still to come from a server found out of reach ends at once with its text.
    void give_up_on_gone_hosts() {
        for (std::size_t i = 0; i < active_.size();) {
            Active& a = *active_[i];
            if (!a.host->gone) {
                ++i;
                continue;
            }
            if (a.running) {
                http_.drop(a.transfer);
                a.running = false;
                a.host->ended();
                // Nothing came: the partial file of an earlier run stays as it was.
                a.download->finish(false, std::make_exception_ptr(HttpError(
                                              HttpError::Kind::ResponseTimeout, "dropped")));
            }
            finish(a, *a.host->gone);
        }
    }

    // A request kept waiting for its answer while its server answers others is one too many
    // for that server: it is stopped and asked again later, without counting as a try.
    void give_back_late() {
        const auto now = Clock::now();
        for (auto& p : active_) {
            Active& a = *p;
            if (!a.running || a.answered || a.free_tries >= FREE_TRIES ||
                !a.host->late(now - a.began, a.answers_then))
                continue;
            http_.drop(a.transfer);
            a.host->too_many(now);
            a.host->ended();
            a.running = false;
            ++a.free_tries;
            --a.attempts;
            a.due = now;
        }
    }

    void start_new() {
        while (next_index_ < count_ && slots_taken() < jobs_ && !cancelled(opt_.cancel)) {
            if (pending_) {
                if (pending_->host->gone) {
                    // Its server is out of reach: it ends at once, as if tried.
                    auto a = std::move(pending_);
                    ++next_index_;
                    done_(a->index, *a->host->gone, nullptr);
                    continue;
                }
                // Its partial file is another running item's, or its server has as many
                // requests as it can take: wait.
                if (key_busy(pending_->key) || !pending_->host->may_start()) return;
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
            a->host = &host_for(a->download->url());
            if (item->range) a->key += "@" + std::to_string(item->range->from);
            pending_ = std::move(a);
        }
    }

    void attempt(Active& a) {
        a.running = true;
        ++a.attempts;
        a.began = Clock::now();
        a.answers_then = a.host->answers();
        a.answered = false;
        a.host->started();
        Active* slot = &a;
        StreamCallbacks callbacks = a.download->callbacks();
        callbacks.on_arrival = [slot] {
            slot->host->arrived();
            if (slot->answered) return;
            slot->answered = true;
            slot->host->answered(Clock::now() - slot->began);
        };
        // libcurl's own re-sends count as tries: no more requests than the file has tries left.
        callbacks.max_requests = std::max(1, opt_.retry.retries + 2 - a.attempts);
        // Small reads under a cap, so that no transfer takes a big bite past the budget.
        if (opt_.rate)
            callbacks.buffer_size =
                std::clamp<std::uint64_t>(opt_.rate->rate() / 64, 16 * 1024, 512 * 1024);
        a.transfer = http_.add(
            a.download->url(), std::move(callbacks), opt_.timeout,
            [this, slot](HttpBatch::Outcome outcome) { ended(*slot, std::move(outcome)); });
    }

    void ended(Active& a, HttpBatch::Outcome outcome) {
        a.running = false;
        // libcurl's own re-sends on a fresh connection were tries as much as ours.
        a.attempts += outcome.resends;
        DownloadEnd end = a.download->finish(outcome.complete, outcome.error);
        // The last try's reset stopped short of libcurl's re-send: the file ends as its try
        // before ended, which is what one transfer at a time meets as its last answer.
        if (outcome.over_budget && end.failure && a.last_failure) end.failure = a.last_failure;
        HostPace& host = *a.host;
        const bool stopping = cancelled(opt_.cancel);
        bool free_try = false;
        if (end.failure && !stopping && (end.overloaded || end.connection_fault) &&
            !end.retry_after) {
            free_try = host.too_many() && a.free_tries < FREE_TRIES;
        }
        host.ended();
        if (end.failure && end.connection_fault && !a.answered && !stopping && !host.gone &&
            host.unreachable_after(opt_.retry.retries)) {
            host.gone = end.failure;
        }
        if (end.restart && !stopping) {
            // Not the server's fault as such: the next attempt asks for the whole file.
            --a.attempts;
            a.due = Clock::now();
            return;
        }
        if (end.failure && end.transient && end.retry_after &&
            *end.retry_after > opt_.retry.longest_wait) {
            // Longer than a whole run should take: the file gives up now, saying why.
            finish(a, with_wait(std::move(*end.failure), *end.retry_after));
            return;
        }
        if (free_try && !host.gone) {
            ++a.free_tries;
            --a.attempts;
        }
        if (end.failure && end.transient && a.attempts <= opt_.retry.retries && !stopping &&
            !host.gone) {
            a.last_failure = std::move(end.failure);
            a.due = Clock::now() + pause_before_retry(a.attempts, end.retry_after);
            return;
        }
        finish(a, std::move(end.failure));
    }

    std::chrono::milliseconds pause_before_retry(int attempts,
                                                 std::optional<std::chrono::seconds> asked) {
        const RetryPolicy& r = opt_.retry;
        if (asked) return std::chrono::duration_cast<std::chrono::milliseconds>(*asked);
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
    std::unique_ptr<Active> pending_;  // asked for, waiting for its partial file or server
    std::vector<std::unique_ptr<Active>> active_;
    std::map<std::string, HostPace> hosts_;  // by host_key; never erased (Active points in)
    std::size_t kept_ = 0;                   // connections kept open (see keep_connections)
};

}  // namespace

void download_batch(std::size_t count, const BatchNextFn& next, const BatchDoneFn& done,
                    const BatchOptions& options) {
    Batch batch(count, next, done, options);
    batch.run();
}

}  // namespace vel
