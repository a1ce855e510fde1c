// HTTP on libcurl. One easy handle per thread: curl_easy_reset keeps its connection cache, so
// the downloads of one run share a connection instead of paying a handshake per file.
#include "net/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/text/utf8.hpp"
#include "platform/platform.hpp"

namespace vel {
namespace {

// curl hands pieces of at most this size to the write callback.
constexpr long RECEIVE_BUFFER = 512L * 1024L;
constexpr long MAX_REDIRECTS = 10;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A request that can be cancelled runs the thread's easy handle inside the thread's own multi
// handle: the multi keeps the connection cache between such requests, and its poll is cut
// into short slices so that a cancel is seen within a slice even while the server sends
// nothing. Other requests run on the easy handle alone, as before.
struct ThreadHandles {
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    std::vector<CURL*> spare;  // easy handles of finished batch transfers, for the next ones
    ~ThreadHandles() { release(); }
    void release() {
        for (CURL* easy : spare) curl_easy_cleanup(easy);
        spare.clear();
        if (curl) curl_easy_cleanup(curl);
        if (multi) curl_multi_cleanup(multi);
        curl = nullptr;
        multi = nullptr;
    }
};

ThreadHandles& thread_slot() {
    return platform::per_thread<ThreadHandles>();
}

// The calling thread's handles, the easy one reset to default options but with the live
// connections of the multi one.
ThreadHandles& thread_handles() {
    ThreadHandles& handles = thread_slot();
    if (!handles.curl) {
        global_init();
        handles.multi = curl_multi_init();
        handles.curl = curl_easy_init();
        if (!handles.curl || !handles.multi) {
            handles.release();
            throw HttpError(HttpError::Kind::BeforeResponse, "curl_easy_init failed", 0,
                            "curl_easy_init failed", HttpError::Cause::Other);
        }
    } else {
        curl_easy_reset(handles.curl);
    }
    return handles;
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

// What the callbacks learn during one perform. Exceptions never cross curl's C frames: they
// are parked in `error` and rethrown once the transfer has ended.
struct Transfer {
    const StreamCallbacks* callbacks = nullptr;
    int status = 0;  // the last status line seen (redirects and 1xx give several)
    std::string reason;
    bool in_headers = false;
    bool responded = false;  // on_response has run
    bool stopped = false;    // a callback asked to stop
    bool body_allowed = false;
    std::exception_ptr error;
    // Per-wait time-out once the server has started answering. curl's low-speed check averages
    // over several seconds, so a stall after a burst of data would outlast the time-out.
    std::chrono::milliseconds timeout{0};
    std::optional<std::chrono::steady_clock::time_point> last_data;
    bool idle_timeout = false;
    // A drip of data resets every per-wait time-out: what counts is how much arrives in each
    // whole time-out period, counted from the server's first answer.
    std::optional<std::chrono::steady_clock::time_point> window_start;
    std::size_t window_bytes = 0;
    bool stalled = false;
    const CancelFlag* cancel = nullptr;
    bool cancelled = false;  // the flag stopped the transfer
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    ResponseHead head;  // of the latest response seen
    std::optional<std::chrono::seconds> retry_after;
    bool held = false;  // a shared rate cap holds the transfer back: no wait for the server
    // An error answer's body: what has been read of it, and whether it was cut off there.
    // `dl_mark` is the download count at its status line (libcurl drains a redirect's body
    // without handing it over, so only its count shows it).
    std::size_t error_body = 0;
    curl_off_t dl_mark = 0;
    curl_off_t dl_now = 0;
    bool error_body_cut = false;
    int requests = 0;  // requests sent, redirects and libcurl's own re-sends included
    CURL* curl = nullptr;
    bool over_budget = false;  // a request beyond callbacks->max_requests was stopped
};

// Before the answer has come, the flag ends the request only once the wait has lasted this
// long: a server that answers promptly sees the request through and the caller's own test of
// the flag ends it, while a server that never answers cannot hold a cancel back.
constexpr std::chrono::milliseconds CANCEL_GRACE{500};

bool stop_for_cancel(const Transfer& t) {
    if (!vel::cancelled(t.cancel)) return false;
    return t.responded || std::chrono::steady_clock::now() - t.started >= CANCEL_GRACE;
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// "HTTP/1.1 404 Not Found\r\n" -> 404, "Not Found". HTTP/2 has no reason phrase.
void parse_status_line(std::string_view line, Transfer& t) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = line.substr(sp + 1);
    int code = 0;
    std::size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
        code = code * 10 + (rest[i] - '0');
        ++i;
        if (i > 3) return;
    }
    if (i != 3) return;
    t.status = code;
    t.reason = i < rest.size() ? std::string(rest.substr(i + 1)) : std::string();
}

bool ask(Transfer& t, const std::function<bool()>& fn) {
    try {
        if (fn && !fn()) t.stopped = true;
    } catch (...) {
        t.error = std::current_exception();
    }
    return !t.stopped && !t.error;
}

void respond_once(Transfer& t) {
    if (t.responded) return;
    t.responded = true;
    if (t.callbacks->on_head) {
        t.head.status = t.status;
        const auto& on_head = t.callbacks->on_head;
        if (!ask(t, [&] { return on_head(t.head); })) return;
    }
    ask(t, t.callbacks->on_response);
}

// The value of header `name` in `line` ("Name: value\r\n"), trimmed; nothing for another.
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) !=
            std::tolower(static_cast<unsigned char>(name[i])))
            return std::nullopt;
    }
    std::string_view value = line.substr(name.size() + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
        value.remove_suffix(1);
    return value;
}

void note_header(Transfer& t, std::string_view line) {
    if (auto v = header_value(line, "etag")) {
        t.head.etag = std::string(*v);
    } else if (auto v = header_value(line, "last-modified")) {
        t.head.last_modified = std::string(*v);
    } else if (auto v = header_value(line, "content-range")) {
        t.head.content_range = std::string(*v);
    } else if (auto v = header_value(line, "retry-after")) {
        t.retry_after = retry_after_value(*v, std::chrono::system_clock::now());
    }
}

void count_arrival(Transfer& t, std::size_t len) {
    const auto now = std::chrono::steady_clock::now();
    t.last_data = now;
    if (!t.window_start) t.window_start = now;
    t.window_bytes += len;
    if (t.callbacks->on_arrival) t.callbacks->on_arrival();
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    count_arrival(t, len);
    std::string_view line(data, len);
    if (line.rfind("HTTP/", 0) == 0) {
        parse_status_line(line, t);
        t.in_headers = true;
        t.body_allowed = false;
        t.head = ResponseHead{};
        t.retry_after.reset();
        t.error_body = 0;
        t.dl_mark = t.dl_now;
        return len;
    }
    if (t.in_headers) note_header(t, line);
    if (t.in_headers && (line == "\r\n" || line == "\n")) {
        t.in_headers = false;
        // A final success status: everything after this is the body we asked for.
        if (is_success(t.status) && !t.responded) {
            t.body_allowed = true;
            respond_once(t);
            if (t.stopped || t.error) return 0;
            t.last_data = std::chrono::steady_clock::now();
        } else if (!is_success(t.status)) {
            // A redirect may lead to another server: its connecting and first answer are
            // bounded by the connect and low-speed time-outs, as for the first request.
            t.last_data.reset();
        }
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t len = size * count;
    count_arrival(t, len);
    // Bodies of error statuses are read (to keep the connection usable) and dropped, up to a
    // limit: past it the connection is given up instead.
    if (!is_success(t.status)) {
        t.error_body += len;
        if (t.error_body <= ERROR_BODY_MAX) return len;
        t.error_body_cut = true;
        return 0;
    }
    if (!t.responded) {
        t.body_allowed = true;
        respond_once(t);
        if (t.stopped || t.error) return 0;
    }
    if (!t.body_allowed || !t.callbacks->on_piece) return len;
    try {
        if (!t.callbacks->on_piece(std::string_view(data, len))) {
            t.stopped = true;
            return 0;
        }
    } catch (...) {
        t.error = std::current_exception();
        return 0;
    }
    // Time spent in our own callback (a slow disk) is no wait for the server.
    t.last_data = std::chrono::steady_clock::now();
    return len;
}

// What a whole time-out period must bring at MIN_RATE.
std::size_t least_bytes(std::chrono::milliseconds timeout) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(timeout.count()) * MIN_RATE / 1000);
}

int on_request(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.callbacks && t.callbacks->max_requests > 0) {
        long redirects = 0;
        curl_easy_getinfo(t.curl, CURLINFO_REDIRECT_COUNT, &redirects);
        if (t.requests - redirects >= t.callbacks->max_requests) {
            t.over_budget = true;
            return CURL_PREREQFUNC_ABORT;
        }
    }
    ++t.requests;
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (stop_for_cancel(t)) {
        t.cancelled = true;
        return 1;
    }
    // A count that went back to zero belongs to the next request of a redirect.
    if (dlnow < t.dl_mark) t.dl_mark = 0;
    t.dl_now = dlnow;
    if (t.status != 0 && !is_success(t.status) &&
        dlnow - t.dl_mark > static_cast<curl_off_t>(ERROR_BODY_MAX)) {
        t.error_body_cut = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (t.held) {
        // Waiting for the shared rate cap: the clocks of the server's silence start again.
        if (t.last_data) t.last_data = now;
        if (t.window_start) t.window_start = now;
        t.window_bytes = 0;
        return 0;
    }
    if (t.last_data && now - *t.last_data > t.timeout) {
        t.idle_timeout = true;
        return 1;
    }
    if (t.window_start && now - *t.window_start >= t.timeout) {
        if (t.window_bytes < least_bytes(t.timeout)) {
            t.stalled = true;
            return 1;
        }
        t.window_start = now;
        t.window_bytes = 0;
    }
    return 0;
}

std::string status_text(int status, const std::string& reason) {
    std::string text = "HTTP Error " + std::to_string(status);
    text += ": ";
    text += reason;
    return text;
}

HttpError status_error(const Transfer& t) {
    HttpError error(HttpError::Kind::Status, status_text(t.status, t.reason), t.status, t.reason);
    error.retry_after = t.retry_after;
    return error;
}

bool is_tls_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

// True once any byte of the request went out on the wire (redirects included).
bool request_sent(CURL* curl) {
    long size = 0;
    return curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &size) == CURLE_OK && size > 0;
}

// curl's overall time-out ends a transfer at its deadline (a few milliseconds of timer slack).
bool deadline_reached(const Transfer& t) {
    if (!t.callbacks || !t.callbacks->deadline) return false;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(20) >=
           *t.callbacks->deadline;
}

[[noreturn]] void raise_failure(CURL* curl, CURLcode rc, const Transfer& t, const char* errbuf) {
    std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    using Kind = HttpError::Kind;
    using Cause = HttpError::Cause;
    switch (rc) {
        case CURLE_TOO_MANY_REDIRECTS:
            throw status_error(t);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // A redirect to a scheme other than http/https is refused like a bad redirect.
            if (t.status >= 300 && t.status <= 399) {
                throw HttpError(Kind::Status, status_text(t.status, t.reason) + " (" + cause + ")",
                                t.status, t.reason);
            }
            throw HttpError(Kind::Broken, cause);  // the address cannot be used
        case CURLE_URL_MALFORMAT:
            throw HttpError(Kind::Broken, cause);
        case CURLE_OPERATION_TIMEDOUT:
            // The caller's deadline for the whole transfer, not the rate rule: curl's own text
            // says how long it took and how much came.
            if (request_sent(curl) && deadline_reached(t))
                throw HttpError(Kind::ResponseTimeout, cause);
            if (request_sent(curl)) throw HttpError(Kind::ResponseTimeout, slow_text(t.timeout));
            throw HttpError(Kind::BeforeResponse, cause, 0, cause, Cause::Timeout);
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
            throw HttpError(Kind::BeforeResponse, cause, 0, cause, Cause::Other);
        default:
            break;
    }
    if (is_tls_failure(rc)) throw HttpError(Kind::BeforeResponse, cause, 0, cause, Cause::Tls);
    // Reset, early close (also before the status line), body shorter than announced, a local
    // write failure, a garbled reply.
    throw HttpError(Kind::Broken, cause);
}

void set_options(CURL* curl, const std::string& url, std::chrono::milliseconds timeout, Transfer& t,
                 curl_slist* headers, char* errbuf) {
    const long timeout_ms = static_cast<long>(std::max<std::int64_t>(timeout.count(), 1));
    const long wait_s = std::max<long>(1, (timeout_ms + 999) / 1000);
    t.curl = curl;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    // A wait for data, not the whole transfer, is bounded.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, wait_s);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // Neither the address nor a redirect may reach anything but http and https (no file://).
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's trusted roots: on Windows curl+OpenSSL reads the Windows store only when
    // asked; elsewhere this changes nothing and the default bundle applies.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
}

// The time left until the deadline bounds the whole transfer (curl's own overall time-out,
// which fails as any time-out does); one already past leaves a millisecond.
void set_deadline(CURL* curl, const Deadline& deadline) {
    if (!deadline) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
}

}  // namespace

namespace {

// With a flag to watch, a cancel is seen within this time even while no byte arrives.
constexpr int CANCEL_POLL_MS = 25;

// Runs the transfer to its end, or until the flag is set. Returns the transfer's result.
// Without a flag curl's own loop runs it (the command line's road, unchanged).
CURLcode perform(ThreadHandles& handles, Transfer& t) {
    if (!t.cancel) return curl_easy_perform(handles.curl);
    if (curl_multi_add_handle(handles.multi, handles.curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    const int slice = CANCEL_POLL_MS;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(handles.multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(handles.multi, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == handles.curl)
                    rc = msg->data.result;
            }
            break;
        }
        if (stop_for_cancel(t)) {
            t.cancelled = true;
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(handles.multi, nullptr, 0, slice, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(handles.multi, handles.curl);
    return rc;
}

}  // namespace

// No header of our own but User-Agent and the caller's: drop curl's default "Accept: */*".
void build_headers(HeaderList& headers, const StreamCallbacks& callbacks) {
    headers.list = curl_slist_append(nullptr, "Accept:");
    for (const auto& line : callbacks.headers) {
        if (curl_slist* grown = curl_slist_append(headers.list, line.c_str())) headers.list = grown;
    }
}

// How a finished transfer ended: true when its body was read to the end, false when a
// callback or the flag stopped it; raises its failure.
bool conclude(CURL* curl, CURLcode rc, Transfer& t, const char* errbuf,
              std::chrono::milliseconds timeout) {
    if (t.error) std::rethrow_exception(t.error);
    if (t.stopped || t.cancelled) return false;
    if (t.error_body_cut) throw status_error(t);
    // Silence and a trickle are one fault with one text, whichever clock saw it first.
    if (t.idle_timeout || t.stalled)
        throw HttpError(HttpError::Kind::ResponseTimeout, slow_text(timeout));
    // The request before it was reset unanswered; libcurl would have sent it once more.
    if (t.over_budget)
        throw HttpError(HttpError::Kind::Broken, "connection reset before any answer");
    if (rc != CURLE_OK) raise_failure(curl, rc, t, errbuf);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (code != 0) t.status = static_cast<int>(code);
    if (!is_success(t.status)) throw status_error(t);
    // An empty body (or one curl delivered without a header block we saw) still answers.
    if (!t.responded) {
        respond_once(t);
        if (t.error) std::rethrow_exception(t.error);
        if (t.stopped) return false;
    }
    return true;
}

bool http_stream(std::string_view url, const StreamCallbacks& callbacks,
                 std::chrono::milliseconds timeout, const CancelFlag* cancel) {
    ThreadHandles& handles = thread_handles();
    CURL* curl = handles.curl;
    const std::string address = trim_unicode_ws(url);
    Transfer t;
    t.callbacks = &callbacks;
    t.timeout = std::max(timeout, std::chrono::milliseconds(1));
    t.cancel = cancel;
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    HeaderList headers;
    build_headers(headers, callbacks);
    set_options(curl, address, timeout, t, headers.list, errbuf);
    if (callbacks.buffer_size)
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(callbacks.buffer_size));
    set_deadline(curl, callbacks.deadline);

    const CURLcode rc = perform(handles, t);
    // The handle outlives this call; it must not keep pointers into this frame.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    return conclude(curl, rc, t, errbuf, timeout);
}

// One transfer of a batch: everything its easy handle points into lives here.
struct BatchJob {
    CURL* curl = nullptr;
    StreamCallbacks callbacks;
    std::chrono::milliseconds timeout{0};
    Transfer t;
    HeaderList headers;
    char errbuf[CURL_ERROR_SIZE] = {};
    HttpBatch::DoneFn done;
    std::exception_ptr setup_error;  // the transfer never started
    std::uint64_t id = 0;
};

struct HttpBatch::State {
    ThreadHandles* handles = nullptr;
    const CancelFlag* cancel = nullptr;
    std::vector<std::unique_ptr<BatchJob>> jobs;
    bool held = false;
    std::uint64_t last_id = 0;

    CURL* take_easy() {
        if (!handles->spare.empty()) {
            CURL* easy = handles->spare.back();
            handles->spare.pop_back();
            curl_easy_reset(easy);
            return easy;
        }
        return curl_easy_init();
    }
    void give_back(BatchJob& job) {
        if (!job.curl) return;
        curl_multi_remove_handle(handles->multi, job.curl);
        curl_easy_setopt(job.curl, CURLOPT_ERRORBUFFER, nullptr);
        curl_easy_setopt(job.curl, CURLOPT_HTTPHEADER, nullptr);
        try {
            handles->spare.push_back(job.curl);
        } catch (...) {
            curl_easy_cleanup(job.curl);
        }
        job.curl = nullptr;
    }
    void pause(BatchJob& job, bool paused) {
        job.t.held = paused;
        if (!paused) {
            const auto now = std::chrono::steady_clock::now();
            if (job.t.last_data) job.t.last_data = now;
            if (job.t.window_start) job.t.window_start = now;
            job.t.window_bytes = 0;
        }
        if (job.curl) curl_easy_pause(job.curl, paused ? CURLPAUSE_RECV : CURLPAUSE_CONT);
    }
};

HttpBatch::HttpBatch(const CancelFlag* cancel) : state_(std::make_unique<State>()) {
    ThreadHandles& handles = thread_slot();
    if (!handles.curl) thread_handles();  // makes the thread's pair or raises
    state_->handles = &handles;
    state_->cancel = cancel;
}

HttpBatch::~HttpBatch() {
    for (auto& job : state_->jobs) state_->give_back(*job);
}

std::uint64_t HttpBatch::add(std::string_view url, StreamCallbacks callbacks,
                             std::chrono::milliseconds timeout, DoneFn done) {
    auto job = std::make_unique<BatchJob>();
    job->id = ++state_->last_id;
    job->callbacks = std::move(callbacks);
    job->timeout = std::max(timeout, std::chrono::milliseconds(1));
    job->done = std::move(done);
    job->t.callbacks = &job->callbacks;
    job->t.timeout = job->timeout;
    job->t.cancel = state_->cancel;
    try {
        job->curl = state_->take_easy();
        if (!job->curl) {
            throw HttpError(HttpError::Kind::BeforeResponse, "curl_easy_init failed", 0,
                            "curl_easy_init failed", HttpError::Cause::Other);
        }
        build_headers(job->headers, job->callbacks);
        set_options(job->curl, trim_unicode_ws(url), job->timeout, job->t, job->headers.list,
                    job->errbuf);
        // No CURLOPT_PIPEWAIT: on an HTTP/1.1 server it holds every other transfer back until
        // the first one ends. Transfers started once an HTTP/2 connection is known share it.
        if (job->callbacks.buffer_size) {
            curl_easy_setopt(job->curl, CURLOPT_BUFFERSIZE,
                             static_cast<long>(job->callbacks.buffer_size));
        }
        set_deadline(job->curl, job->callbacks.deadline);
        if (curl_multi_add_handle(state_->handles->multi, job->curl) != CURLM_OK) {
            throw HttpError(HttpError::Kind::BeforeResponse, "curl_multi_add_handle failed", 0,
                            "curl_multi_add_handle failed", HttpError::Cause::Other);
        }
        if (state_->held) state_->pause(*job, true);
    } catch (...) {
        if (job->curl) {
            try {
                state_->handles->spare.push_back(job->curl);
            } catch (...) {
                curl_easy_cleanup(job->curl);
            }
            job->curl = nullptr;
        }
        job->setup_error = std::current_exception();
    }
    state_->jobs.push_back(std::move(job));
    return state_->last_id;
}

void HttpBatch::drop(std::uint64_t id) {
    auto& jobs = state_->jobs;
    const auto at =
        std::find_if(jobs.begin(), jobs.end(), [id](const auto& job) { return job->id == id; });
    if (at == jobs.end()) return;
    state_->give_back(**at);
    jobs.erase(at);
}

std::size_t HttpBatch::running() const {
    return state_->jobs.size();
}

void HttpBatch::keep_connections(std::size_t count) {
    curl_multi_setopt(state_->handles->multi, CURLMOPT_MAXCONNECTS, static_cast<long>(count));
}

void HttpBatch::hold(bool held) {
    if (held == state_->held) return;
    state_->held = held;
    for (auto& job : state_->jobs) state_->pause(*job, held);
}

bool HttpBatch::held() const {
    return state_->held;
}

void HttpBatch::run_for(std::chrono::milliseconds wait) {
    State& st = *state_;
    CURLM* multi = st.handles->multi;
    // Ended jobs leave the list before their done runs: a done may add new transfers.
    std::vector<std::pair<std::unique_ptr<BatchJob>, Outcome>> ended;
    auto end_job = [&](std::size_t i, Outcome outcome) {
        ended.emplace_back(std::move(st.jobs[i]), std::move(outcome));
        st.jobs.erase(st.jobs.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (std::size_t i = 0; i < st.jobs.size();) {
        if (st.jobs[i]->setup_error) {
            Outcome outcome;
            outcome.error = st.jobs[i]->setup_error;
            end_job(i, std::move(outcome));
        } else {
            ++i;
        }
    }
    if (ended.empty() && !st.jobs.empty()) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        auto conclude_job = [&](BatchJob& job, CURLcode rc) {
            Outcome outcome;
            try {
                outcome.complete = conclude(job.curl, rc, job.t, job.errbuf, job.timeout);
            } catch (...) {
                outcome.error = std::current_exception();
            }
            long redirects = 0;
            curl_easy_getinfo(job.curl, CURLINFO_REDIRECT_COUNT, &redirects);
            outcome.resends = std::max(0, job.t.requests - 1 - static_cast<int>(redirects));
            outcome.over_budget = job.t.over_budget;
            return outcome;
        };
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            for (std::size_t i = 0; i < st.jobs.size(); ++i) {
                if (st.jobs[i]->curl != msg->easy_handle) continue;
                const CURLcode rc = msg->data.result;
                Outcome outcome = conclude_job(*st.jobs[i], rc);
                st.give_back(*st.jobs[i]);
                end_job(i, std::move(outcome));
                break;
            }
        }
        // The flag ends even a transfer whose server stays silent (see CANCEL_GRACE).
        for (std::size_t i = 0; i < st.jobs.size();) {
            if (stop_for_cancel(st.jobs[i]->t)) {
                st.jobs[i]->t.cancelled = true;
                Outcome outcome = conclude_job(*st.jobs[i], CURLE_ABORTED_BY_CALLBACK);
                st.give_back(*st.jobs[i]);
                end_job(i, std::move(outcome));
            } else {
                ++i;
            }
        }
        if (ended.empty()) {
            const int slice =
                static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, CANCEL_POLL_MS));
            curl_multi_poll(multi, nullptr, 0, slice, nullptr);
        }
    }
    for (auto& [job, outcome] : ended) {
        if (job->done) job->done(std::move(outcome));
    }
}

std::string slow_text(std::chrono::milliseconds timeout) {
    return "timed out: under " + std::to_string(MIN_RATE) + " bytes/s over " +
           std::to_string(timeout.count()) + " ms";
}

std::optional<std::chrono::seconds> retry_after_value(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
    if (value.empty() || value.size() > 64) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        if (value.size() > 9) return std::chrono::seconds(999999999);
        long n = 0;
        for (char c : value) n = n * 10 + (c - '0');
        return std::chrono::seconds(n);
    }
    const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
    if (when == -1) return std::nullopt;
    const auto left = std::chrono::system_clock::from_time_t(when) - now;
    return std::max(std::chrono::seconds(0), std::chrono::ceil<std::chrono::seconds>(left));
}

void http_drop_connections() {
    thread_slot().release();
}

namespace {

template <class Text>
Text get_whole(std::string_view url, std::chrono::milliseconds timeout, std::size_t max_bytes,
               const CancelFlag* cancel, const Deadline& deadline) {
    Text body;
    bool too_long = false;
    StreamCallbacks callbacks;
    callbacks.deadline = deadline;
    callbacks.on_response = [&] {
        // The declared length is room taken at once: a 100 MB manifest is then neither copied
        // again at every doubling nor held twice while it grows. A length past the limit is
        // left to the limit's own check, and one that cannot be had to growing as it comes.
        curl_off_t length = -1;
        if (curl_easy_getinfo(thread_slot().curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0 && static_cast<std::uint64_t>(length) <= max_bytes) {
            try {
                body.reserve(static_cast<std::size_t>(length));
            } catch (const std::bad_alloc&) {
            }
        }
        return true;
    };
    callbacks.on_piece = [&](std::string_view piece) {
        if (piece.size() > max_bytes - body.size()) {
            too_long = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    if (!http_stream(url, callbacks, timeout, cancel)) {
        if (too_long) {
            throw HttpError(HttpError::Kind::Broken,
                            "response body larger than " + std::to_string(max_bytes) + " bytes");
        }
        throw Cancelled();
    }
    return body;
}

}  // namespace

bool is_transient(const HttpError& e) {
    using Kind = HttpError::Kind;
    switch (e.kind) {
        case Kind::Status:
            return e.status >= 500 || e.status == 408 || e.status == 429;
        case Kind::BeforeResponse:
            return e.cause != HttpError::Cause::Tls;
        case Kind::ResponseTimeout:
        case Kind::Broken:
            return true;
    }
    return false;
}

namespace {

constexpr int WHOLE_RETRIES = 3;
constexpr std::chrono::milliseconds FIRST_PAUSE{500};
constexpr std::chrono::seconds LONGEST_ASKED{60};

template <class Fetch>
auto retried(const Fetch& fetch, const CancelFlag* cancel, const Deadline& deadline) {
    auto pause = FIRST_PAUSE;
    for (int attempt = 0;; ++attempt) {
        try {
            return fetch();
        } catch (const HttpError& e) {
            if (attempt >= WHOLE_RETRIES || !is_transient(e)) throw;
            if (e.retry_after && *e.retry_after > LONGEST_ASKED) throw;
            auto wait = e.retry_after
                            ? std::chrono::duration_cast<std::chrono::milliseconds>(*e.retry_after)
                            : pause;
            pause *= 2;
            const auto until = std::chrono::steady_clock::now() + wait;
            // No attempt could end before the deadline: the failure stands.
            if (deadline && until >= *deadline) throw;
            while (std::chrono::steady_clock::now() < until) {
                if (vel::cancelled(cancel)) throw Cancelled();
                std::this_thread::sleep_for(std::chrono::milliseconds(CANCEL_POLL_MS));
            }
        }
    }
}

}  // namespace

std::string http_get_retried(std::string_view url, std::chrono::milliseconds timeout,
                             std::size_t max_bytes, const CancelFlag* cancel, Deadline deadline) {
    return retried([&] { return http_get(url, timeout, max_bytes, cancel, deadline); }, cancel,
                   deadline);
}

BigText http_get_big_retried(std::string_view url, std::chrono::milliseconds timeout,
                             std::size_t max_bytes, const CancelFlag* cancel, Deadline deadline) {
    return retried([&] { return http_get_big(url, timeout, max_bytes, cancel, deadline); }, cancel,
                   deadline);
}

std::string http_get(std::string_view url, std::chrono::milliseconds timeout, std::size_t max_bytes,
                     const CancelFlag* cancel, Deadline deadline) {
    return get_whole<std::string>(url, timeout, max_bytes, cancel, deadline);
}

BigText http_get_big(std::string_view url, std::chrono::milliseconds timeout, std::size_t max_bytes,
                     const CancelFlag* cancel, Deadline deadline) {
    return get_whole<BigText>(url, timeout, max_bytes, cancel, deadline);
}

}  // namespace vel
