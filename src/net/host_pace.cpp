#include "net/host_pace.hpp"

#include <algorithm>

namespace vel {

std::string host_key(std::string_view url) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t from = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t end = url.find_first_of("/?#", from);
    std::string key(url.substr(0, end));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
}

HostPace::HostPace(unsigned most)
    : most_(std::clamp(most, 1u, HOST_CEILING)), limit_(std::min(most_, HOST_FIRST)) {}

void HostPace::answered(Clock::duration waited, Clock::time_point now) {
    ++answers_;
    failures_ = 0;
    usual_ = usual_ ? (*usual_ * 7 + waited) / 8 : waited;
    // One more for each answer while every allowed request is in use, as TCP's slow start;
    // none for a while after the server showed it had too many.
    if (running_ >= limit_ && limit_ < most_ && (!fewer_at_ || now - *fewer_at_ >= GROW_PAUSE))
        ++limit_;
}

bool HostPace::late(Clock::duration waited, std::uint64_t answers_then) const {
    if (!usual_ || answers_ <= answers_then) return false;
    return waited > std::max<Clock::duration>(LATE_AFTER, *usual_ * 8);
}

bool HostPace::too_many(Clock::time_point now) {
    fewer_at_ = now;
    const unsigned fewer = std::max(1u, running_ > 0 ? running_ - 1 : 1u);
    const bool over = running_ > fewer;
    limit_ = std::min(limit_, fewer);
    return over;
}

}  // namespace vel
