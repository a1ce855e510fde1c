// The player's download rate cap: one budget of bytes a second shared by every transfer of a
// run (libcurl's own limit is per transfer), and its written form as curl takes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vel {

// "500K", "4M", "1G" (powers of 1024, either case) or a plain byte count, as curl's
// --limit-rate reads them; a decimal fraction is allowed before a unit ("1.5M"). Nothing for
// anything else, and for 0.
std::optional<std::uint64_t> parse_rate(std::string_view text);

// Tells how long the transfers of a run must hold back so that what they have received stays
// within `bytes_per_second`. Counting starts at construction; a burst is allowed up to a
// tenth of a second's worth.
class RateCap {
  public:
    explicit RateCap(std::uint64_t bytes_per_second);
    std::uint64_t rate() const { return rate_; }
    // `bytes` have arrived.
    void take(std::uint64_t bytes) { taken_ += bytes; }
    // How long to hold back now so that the bytes taken so far are within the budget; zero
    // when the transfers may go on.
    std::chrono::milliseconds hold_for() const;

  private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t rate_;
    std::uint64_t taken_ = 0;
    Clock::time_point start_ = Clock::now();
};

}  // namespace vel
