// HTTP conventions of every request the launcher makes, on libcurl.
// Each thread keeps one curl handle, so successive requests of a run reuse the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/run/cancel.hpp"
#include "platform/big_memory.hpp"

namespace vel {

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36 VellmoraLauncher/1.0";
// Bounds connecting and every single wait for data, never the whole transfer.
inline constexpr std::chrono::milliseconds NET_TIMEOUT{30000};

// A failed request. `what()` is the client's own description, shown to maintainers.
class HttpError : public std::runtime_error {
  public:
    enum class Kind {
        Status,           // a final status outside 200..299: `status` and `reason` are set
        BeforeResponse,   // name resolution, connecting, TLS handshake, sending: see `cause`
        ResponseTimeout,  // time-out after the request was sent (response or body data)
        Broken,           // reset or closed early, body shorter than announced, local write
    };
    enum class Cause { None, Timeout, Tls, Other };

    HttpError(Kind kind, std::string text, int status = 0, std::string reason = {},
              Cause cause = Cause::None)
        : std::runtime_error(std::move(text)),
          kind(kind),
          status(status),
          reason(std::move(reason)),
          cause(cause) {}

    Kind kind;
    int status;          // Kind::Status only
    std::string reason;  // status line's reason phrase (Status) or the cause's text
    Cause cause;         // Kind::BeforeResponse only
    // Kind::Status only: the wait the server asked for in Retry-After (either form).
    std::optional<std::chrono::seconds> retry_after;
};

// What a resumed download needs to know of the final answer, before its body.
struct ResponseHead {
    int status = 0;
    std::string etag;           // ETag, as sent (quotes and W/ included)
    std::string last_modified;  // Last-Modified, as sent
    std::string content_range;  // Content-Range of a 206
};

// A transfer must bring at least this many bytes a second on average over each whole time-out
// period, counted from the server's first answer: a server that drips a few bytes now and then
// fails as a time-out instead of holding a run for hours. A 56 kbit/s line shared by eight
// transfers still passes. Silence for a whole period fails the same way, with the same text.
inline constexpr std::size_t MIN_RATE = 512;
// What is read of the body of an error answer (4xx, 5xx, a redirect) at most: an error page
// that never ends must not hold a transfer.
inline constexpr std::size_t ERROR_BODY_MAX = 64 * 1024;
// The text of every time-out once the request has gone out (too slow, silent, no answer).
std::string slow_text(std::chrono::milliseconds timeout);

// The moment by which a whole request must have ended (connecting, redirects and the body
// included), however steadily data arrives; none: only the waits are bounded. Past it the
// request fails as a time-out.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// One GET; returns the whole body. Every failure is raised as HttpError; a body longer than
// `max_bytes` is one (Kind::Broken) as soon as it passes the limit. A set `cancel` stops the
// request and raises Cancelled: within a few tens of milliseconds once the answer has begun,
// and while connecting or waiting for it, once that wait has lasted half a second.
std::string http_get(std::string_view url, std::chrono::milliseconds timeout = NET_TIMEOUT,
                     std::size_t max_bytes = SIZE_MAX, const CancelFlag* cancel = nullptr,
                     Deadline deadline = std::nullopt);
// The same into storage meant for a body of megabytes (a big game's manifest): see BigText.
BigText http_get_big(std::string_view url, std::chrono::milliseconds timeout = NET_TIMEOUT,
                     std::size_t max_bytes = SIZE_MAX, const CancelFlag* cancel = nullptr,
                     Deadline deadline = std::nullopt);

// Streaming GET used by downloads. `timeout` bounds connecting and every wait for data, and a
// transfer that brings under MIN_RATE a second over a whole `timeout` fails as a time-out too.
// `on_response` runs once when a success status has arrived
// (before any body piece, also for an empty body); `on_piece` receives the body in pieces.
// Either callback may return false to stop the transfer; the call then returns false without
// raising. Returns true when the body was read to its end. Failures raise HttpError.
// A set `cancel` stops the transfer the same way, also while the server sends nothing: at once
// once the answer has begun, and before it only after half a second of waiting (a prompt
// answer is let arrive). The flag is looked at every few tens of milliseconds.
struct StreamCallbacks {
    std::function<bool()> on_response;
    std::function<bool(std::string_view piece)> on_piece;
    // Runs just before on_response with the success answer's head (a 206 among them).
    std::function<bool(const ResponseHead& head)> on_head;
    // Request headers besides User-Agent, whole lines without the line end ("Range: bytes=5-").
    std::vector<std::string> headers;
    // The most the client reads at once; 0: its usual size.
    std::size_t buffer_size = 0;
    // Runs whenever anything of an answer arrives (a header line, a piece of any body).
    std::function<void()> on_arrival;
    // When the whole transfer must have ended.
    Deadline deadline;
    // The requests this transfer may send, redirects aside: libcurl sends one again by itself
    // when a kept connection was reset before any answer, and a caller counting tries must not
    // get more than it has left. 0: no limit. A request beyond it ends the transfer as broken.
    int max_requests = 0;
};
bool http_stream(std::string_view url, const StreamCallbacks& callbacks,
                 std::chrono::milliseconds timeout = NET_TIMEOUT,
                 const CancelFlag* cancel = nullptr);

// A failure that may pass on another attempt: a server fault (5xx), 408, 429, a refused, cut
// or silent connection. A refused certificate or a missing file will not.
bool is_transient(const HttpError& error);

// http_get and http_get_big tried again after a transient failure, as every download is: three
// more attempts after 0.5, 1 and 2 s, or after the server's Retry-After up to a minute (a
// longer one fails at once). A cancel during a pause raises Cancelled.
// A deadline bounds every attempt and the pauses between them together.
std::string http_get_retried(std::string_view url, std::chrono::milliseconds timeout = NET_TIMEOUT,
                             std::size_t max_bytes = SIZE_MAX, const CancelFlag* cancel = nullptr,
                             Deadline deadline = std::nullopt);
BigText http_get_big_retried(std::string_view url, std::chrono::milliseconds timeout = NET_TIMEOUT,
                             std::size_t max_bytes = SIZE_MAX, const CancelFlag* cancel = nullptr,
                             Deadline deadline = std::nullopt);

// Several streaming GETs at once on the calling thread's libcurl multi handle: the connections
// are the thread's own, kept between batches and with http_stream's cancellable requests, and
// HTTP/2 streams share one connection where the server offers it. Each transfer follows the
// rules of http_stream (time-outs, stalls, redirects, cancel); every callback, the done ones
// included, runs on the calling thread inside run_for().
class HttpBatch {
  public:
    // How a transfer ended: its body read to the end, stopped (a callback returned false, or
    // the cancel flag), or failed: `error` holds an HttpError or what a callback raised.
    struct Outcome {
        bool complete = false;
        std::exception_ptr error;
        // Requests libcurl sent again on its own, on a fresh connection, after a kept-alive
        // one broke before any answer: tries of the transfer that its caller did not make.
        int resends = 0;
        // Ended because libcurl's re-send would have gone past StreamCallbacks::max_requests.
        bool over_budget = false;
    };
    using DoneFn = std::function<void(Outcome outcome)>;

    explicit HttpBatch(const CancelFlag* cancel = nullptr);
    ~HttpBatch();  // drops running transfers without calling their done
    HttpBatch(const HttpBatch&) = delete;
    HttpBatch& operator=(const HttpBatch&) = delete;

    // Starts a transfer and returns its number. A failure to set it up is reported through
    // `done` at the next run_for.
    std::uint64_t add(std::string_view url, StreamCallbacks callbacks,
                      std::chrono::milliseconds timeout, DoneFn done);
    // Ends transfer `id` at once without calling its done (nothing when it has ended).
    void drop(std::uint64_t id);
    std::size_t running() const;
    // Moves the transfers on for at most `wait`, returning sooner once one has ended.
    void run_for(std::chrono::milliseconds wait);
    // Keeps at most `count` connections open once their transfers end (0: libcurl's own
    // choice): fewer requests at once to a server then also means fewer connections to it.
    void keep_connections(std::size_t count);
    // Holds every transfer's receiving back (true) or lets it go on: a rate shared by all.
    // Time held back counts as no wait for the server.
    void hold(bool held);
    bool held() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Retry-After's value in either form, seconds or an HTTP date, as a wait from `now`.
std::optional<std::chrono::seconds> retry_after_value(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

// Closes the calling thread's kept-alive connections (the next request opens a new one).
// Lets a test stop an in-process server at once instead of waiting out its keep-alive.
void http_drop_connections();

}  // namespace vel
