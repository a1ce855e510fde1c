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
    // Kind::Status only: the wait the server asked for in Retry-After (seconds form).
    std::optional<std::chrono::seconds> retry_after;
};

// What a resumed download needs to know of the final answer, before its body.
struct ResponseHead {
    int status = 0;
    std::string etag;           // ETag, as sent (quotes and W/ included)
    std::string last_modified;  // Last-Modified, as sent
    std::string content_range;  // Content-Range of a 206
};

// The moment by which a whole request must have ended (connecting, redirects and the body
// included), however steadily data arrives; none: only the waits are bounded. Past it the
// request fails as a time-out.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// A transfer that delivers less than this in a whole time-out period is stalled: a server that
// drips a byte now and then must not hold a run for ever.
inline constexpr std::size_t STALL_BYTES = 1024;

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
// transfer that brings under STALL_BYTES in a whole `timeout` fails as a time-out too.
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
    // When the whole transfer must have ended.
    Deadline deadline;
};
bool http_stream(std::string_view url, const StreamCallbacks& callbacks,
                 std::chrono::milliseconds timeout = NET_TIMEOUT,
                 const CancelFlag* cancel = nullptr);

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
    };
    using DoneFn = std::function<void(Outcome outcome)>;

    explicit HttpBatch(const CancelFlag* cancel = nullptr);
    ~HttpBatch();  // drops running transfers without calling their done
    HttpBatch(const HttpBatch&) = delete;
    HttpBatch& operator=(const HttpBatch&) = delete;

    // Starts a transfer. A failure to set it up is reported through `done` at the next run_for.
    void add(std::string_view url, StreamCallbacks callbacks, std::chrono::milliseconds timeout,
             DoneFn done);
    std::size_t running() const;
    // Moves the transfers on for at most `wait`, returning sooner once one has ended.
    void run_for(std::chrono::milliseconds wait);
    // Holds every transfer's receiving back (true) or lets it go on: a rate shared by all.
    // Time held back counts as no wait for the server.
    void hold(bool held);
    bool held() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Closes the calling thread's kept-alive connections (the next request opens a new one).
// Lets a test stop an in-process server at once instead of waiting out its keep-alive.
void http_drop_connections();

}  // namespace vel
