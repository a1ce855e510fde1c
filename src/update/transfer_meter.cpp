/*
 * Each call to update adds a (time, bytes) sample to a deque, at most one a tenth of a second, and
 * drops samples older than the window. speed divides the bytes between the first and last sample
 * by the time between them, and time_left and text both build on speed.
 */
#include "update/transfer_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/text/human.hpp"

namespace vel {

namespace {

// The speed looks this far back.
constexpr std::chrono::seconds WINDOW{5};
// Least span between the first and the last sample before speed reports anything.
constexpr std::chrono::milliseconds LEAST{1000};

}  // namespace

void TransferMeter::update(std::int64_t done_bytes, Clock::time_point now) {
    // A count smaller than one already seen is ignored, so samples never go backward.
    last_ = std::max(last_, done_bytes);
    // One sample per tenth of a second is plenty, whatever the number of calls.
    if (samples_.empty() || now - samples_.back().first >= std::chrono::milliseconds(100)) {
        samples_.emplace_back(now, last_);
    } else {
        // A call within 100 ms of the newest sample only raises that sample's count.
        samples_.back().second = last_;
    }
    while (samples_.size() > 2 && now - samples_[1].first >= WINDOW) samples_.pop_front();
}

std::optional<double> TransferMeter::speed() const {
    if (samples_.size() < 2) return std::nullopt;
    // Example: first sample at 0 s with 0 bytes, last at 2 s with 4,000,000 bytes, gives 2,000,000
    // bytes a second.
    const auto span = samples_.back().first - samples_.front().first;
    if (span < LEAST) return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
}

std::optional<std::chrono::seconds> TransferMeter::time_left(std::int64_t total_bytes) const {
    const auto bps = speed();
    if (!bps || *bps <= 0) return std::nullopt;
    // Bytes past the total count as none left, so an overshoot gives 0 s rather than a negative
    // time.
    const double left = static_cast<double>(std::max<std::int64_t>(0, total_bytes - last_)) / *bps;
    if (left > 360000) return std::nullopt;  // a hundred hours: not worth telling
    // Rounded up: 0.2 s left shows as 1 s.
    return std::chrono::seconds(static_cast<std::int64_t>(std::ceil(left)));
}

std::string TransferMeter::text(std::int64_t total_bytes) const {
    const auto bps = speed();
    if (!bps) return {};
    std::string out = "  ·  " + human(static_cast<std::int64_t>(*bps)) + "/s";
    if (auto left = time_left(total_bytes); left && total_bytes > 0)
        out += "  ·  sisa " + clock_text(*left);
    return out;
}

std::string clock_text(std::chrono::seconds left) {
    const auto total = std::max<std::int64_t>(0, left.count());
    const auto h = total / 3600;
    // Example: 3725 s gives h 1, m 2, s 5, shown as "1:02:05"; 65 s gives "1:05".
    const auto m = total / 60 % 60;
    const auto s = total % 60;
    char buf[32];
    if (h > 0) {
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h),
                      static_cast<long long>(m), static_cast<long long>(s));
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m),
                      static_cast<long long>(s));
    }
    return buf;
}

}  // namespace vel
