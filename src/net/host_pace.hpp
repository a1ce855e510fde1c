// How many requests go to one server at once, learnt as they go, the way TCP paces a
// connection: a few at first, one more for each answer while all are in use, and fewer as
// soon as the server shows it has too many (a time-out, a reset, 503 or 429, or an answer
// that keeps others waiting while it serves the rest, as a server of few workers that keep
// their connections does). A small server so never meets more than it can take, and a big
// one soon gets as many as the player allows, up to a ceiling.
// Also tells when a server is out of reach: when failures to connect or to get any answer
// outlast one transfer's retries while nothing at all has come from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vel {

// Requests at once to one server, whatever the player allows.
inline constexpr unsigned HOST_CEILING = 16;
// Requests at once to a server not yet heard from.
inline constexpr unsigned HOST_FIRST = 4;
// A request waiting for its answer this long, while the server has answered others started
// after it, is one too many (or eight times the usual wait, on a slow line).
inline constexpr std::chrono::milliseconds LATE_AFTER{1000};
// After fewer were allowed, no more are tried for this long.
inline constexpr std::chrono::seconds GROW_PAUSE{10};

// "scheme://host:port" of an address, in lower case: what one pace belongs to.
std::string host_key(std::string_view url);

class HostPace {
  public:
    using Clock = std::chrono::steady_clock;

    // `most`: the player's transfers at once (the ceiling applies on top).
    explicit HostPace(unsigned most);

    bool may_start() const { return running_ < limit_; }
    unsigned limit() const { return limit_; }
    unsigned running() const { return running_; }
    void started() { ++running_; }
    void ended() {
        if (running_ > 0) --running_;
    }

    // A request got the start of its answer after `waited`; `now` as the caller sees it.
    void answered(Clock::duration waited, Clock::time_point now = Clock::now());
    // Anything at all came from the server.
    void arrived() { failures_ = 0; }
    // How many answers the server has given so far (see late()).
    std::uint64_t answers() const { return answers_; }
    // A request started when answers() was `answers_then` and still unanswered after
    // `waited` is kept waiting while others are served.
    bool late(Clock::duration waited, std::uint64_t answers_then) const;

    // The server has too many: from now on at most one fewer than were running (and at least
    // one). Returns true when the running request that showed it was over that number.
    bool too_many(Clock::time_point now = Clock::now());

    // A request failed to connect or to get any answer. Returns true when such failures,
    // with nothing from the server between them, have outlasted `retries` more attempts.
    bool unreachable_after(int retries) { return ++failures_ > retries; }

    // Set once the server is out of reach: the failure text every further request ends with.
    std::optional<std::string> gone;

  private:
    unsigned most_;
    unsigned limit_;
    unsigned running_ = 0;
    std::uint64_t answers_ = 0;
    int failures_ = 0;
    std::optional<Clock::duration> usual_;  // smoothed wait for an answer
    std::optional<Clock::time_point> fewer_at_;
};

}  // namespace vel
