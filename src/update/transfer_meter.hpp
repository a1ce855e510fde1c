// Speed and time left of the downloads of an update, as both front ends show them beside the
// byte counts: "2.4 MB/s", "sisa 1:05". The speed is that of the last few seconds, so a pause
// or a change of pace shows soon; nothing is told before a second's worth of data.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace vel {

class TransferMeter {
  public:
    using Clock = std::chrono::steady_clock;

    // `done_bytes` have arrived by `now` (a count that only grows).
    void update(std::int64_t done_bytes, Clock::time_point now = Clock::now());
    // Bytes a second over the last few seconds; nothing before a second has been seen.
    std::optional<double> speed() const;
    // Time until `total_bytes` at the current speed; nothing without a speed.
    std::optional<std::chrono::seconds> time_left(std::int64_t total_bytes) const;
    // "  ·  2.4 MB/s  ·  sisa 1:05" to append to a progress text, or "" while nothing is known.
    std::string text(std::int64_t total_bytes) const;

  private:
    std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;
    std::int64_t last_ = 0;
};

// "0:42", "12:05", "1:02:03".
std::string clock_text(std::chrono::seconds left);

}  // namespace vel
