#include "support/loopback_server.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "core/paths/paths.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "support/sockets.hpp"

namespace vel::test {

// Both spelled-out cases are set, and any existing value is overwritten, so loopback requests from
// this process skip any proxy configured in the environment.
void keep_loopback_direct() {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
#ifdef _WIN32
        ::_putenv_s(name, "127.0.0.1,localhost");
#else
        ::setenv(name, "127.0.0.1,localhost", 1);
#endif
    }
}

namespace {

// Listeners wait for at most this long to come up.
void wait_running(const httplib::Server& server) {
    // 500 rounds of 10 ms is about five seconds; if the server never reports running, this returns
    // anyway without an error.
    for (int i = 0; i < 500 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void configure(httplib::Server& server, Routes& routes) {
    // Allows up to 1000 requests per kept-alive connection and keeps an idle one for 10 seconds,
    // so connections() can show whether a client reused its connection.
    server.set_keep_alive_max_count(1000);
    // cpp-httplib sends a response's head and body in separate writes; with Nagle on, the body
    // waits for the client's delayed acknowledgement (about 40 ms) on a kept-alive connection.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_timeout(10);
    // The regex matches every GET path, so all routing happens in Routes::dispatch; routes is
    // captured by reference and must outlive the server.
    server.Get(".*", [&routes](const httplib::Request& req, httplib::Response& res) {
        routes.dispatch(req, res);
    });
}

// Content of the regular file `rel` names under `root`; nothing for anything else, including
// names that would leave root.
std::optional<std::string> read_under(const std::filesystem::path& root, std::string_view rel) {
    // If either helper yields nothing, the lookup ends with nullopt; for root dir and rel
    // "a/b.txt" the file is dir/a/b.txt.
    const auto safe = vel::safe_relpath(rel);
    if (!safe) return std::nullopt;
    const auto file = vel::resolve_in(root, vel::platform::path_from_utf8(*safe));
    if (!file) return std::nullopt;
    std::error_code ec;
    // symlink_status does not follow links, so a link is refused even when it points to a regular
    // file; on error the type is not regular either.
    if (std::filesystem::symlink_status(*file, ec).type() != std::filesystem::file_type::regular)
        return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads the whole file as raw bytes; binary mode prevents line-ending translation on Windows.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Port 0 lets the system choose a free port, and getsockname reads it back into `port`. A backlog
// of 0 skips listen(), which leaves the port bound but refusing connections. On any failure the
// socket is closed before the throw.
SocketFd loopback_socket(int& port, int backlog) {
    start_sockets();
    const SocketFd fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == NO_SOCKET) throw std::runtime_error("loopback socket: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (backlog > 0 && ::listen(fd, backlog) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close_socket(fd);
        throw std::runtime_error("loopback socket: cannot bind or listen");
    }
    // sin_port is in network byte order, so ntohs converts it to the host number.
    port = ntohs(addr.sin_port);
    return fd;
}

void start_sockets() {
#ifdef _WIN32
    // The function-local static runs WSAStartup once per process, even when several threads call
    // this; other systems need no setup.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
}

// Failure is returned as NO_SOCKET rather than thrown, so a refused connection is an ordinary
// result for the caller.
SocketFd connect_loopback(int port) {
    start_sockets();
    const SocketFd fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == NO_SOCKET) return NO_SOCKET;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The cast keeps only the low 16 bits, so a port of 70000 would connect to 4464.
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close_socket(fd);
        return NO_SOCKET;
    }
    return fd;
}

// --- RefusingPort ---

RefusingPort::RefusingPort() {
    // Bound without listening, the port stays reserved and refuses connections until the
    // destructor closes it.
    fd_ = loopback_socket(port_, 0);
}

RefusingPort::~RefusingPort() {
    close_socket(fd_);
}

// --- Routes ---

void Routes::on(const std::string& path, HttpHandler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces any handler already on the path; the lock lets tests change routes while the server
    // thread dispatches.
    handlers_[path] = std::move(handler);
}

void Routes::serve(const std::string& path, std::string body, std::string content_type) {
    // Body and type are moved into the handler, which sends the same bytes to every request on the
    // path.
    on(path, [body = std::move(body), type = std::move(content_type)](
                 const httplib::Request&, httplib::Response& res) { res.set_content(body, type); });
}

void Routes::status(const std::string& path, int code, std::string body) {
    on(path, [code, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
        res.status = code;
        // With an empty body, only the status code is set.
        if (!body.empty()) res.set_content(body, "text/plain");
    });
}

void Routes::redirect(const std::string& path, const std::string& location, int code) {
    on(path, [location, code](const httplib::Request&, httplib::Response& res) {
        // Sets the Location header and the status, which is 302 unless given.
        res.set_redirect(location, code);
    });
}

void Routes::mount(const std::string& prefix, const std::filesystem::path& dir) {
    std::string key = prefix;
    // Keys always end in '/', so "/content" and "/content/" name one mount, and "/content/" does
    // not match "/contents/x". An empty prefix becomes "/", which matches every path.
    if (key.empty() || key.back() != '/') key += '/';
    std::lock_guard<std::mutex> lock(mu_);
    mounts_[key] = dir;
}

std::size_t Routes::hits_under(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t n = 0;
    for (const auto& [path, count] : hits_)
        if (path.compare(0, prefix.size(), prefix) == 0) n += count;
    return n;
}

std::size_t Routes::hits(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::size_t Routes::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Every dispatched request is logged, so the log's length is the request count.
    return seen_.size();
}

std::size_t Routes::connections() const {
    std::lock_guard<std::mutex> lock(mu_);
    // peers_ holds distinct (address, port) pairs, and each TCP connection has its own client
    // port.
    return peers_.size();
}

std::vector<SeenRequest> Routes::seen() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy, so the caller can inspect it without holding the lock.
    return seen_;
}

void Routes::dispatch(const httplib::Request& req, httplib::Response& res) {
    HttpHandler handler;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Counting and logging come before the lookup, so paths that end in 404 are counted too.
        ++hits_[req.path];
        peers_.emplace(req.remote_addr, req.remote_port);
        seen_.push_back({req.method, req.path, req.headers});
        auto it = handlers_.find(req.path);
        // The handler is copied so it can run after the lock is released; a slow handler then
        // blocks neither other requests nor on().
        if (it != handlers_.end()) handler = it->second;
        // Longest matching prefix; the folder is read outside the lock.
        if (!handler) {
            // `best` points into mounts_ and is valid only under the lock, so root and the
            // remaining path are copied into the handler. For mounts "/c/" and "/c/d/", a request
            // for "/c/d/x.bin" picks "/c/d/" with rel "x.bin".
            const std::pair<const std::string, std::filesystem::path>* best = nullptr;
            for (const auto& entry : mounts_)
                if (req.path.compare(0, entry.first.size(), entry.first) == 0 &&
                    (!best || entry.first.size() > best->first.size()))
                    best = &entry;
            if (best)
                handler = [root = best->second, rel = req.path.substr(best->first.size())](
                              const httplib::Request&, httplib::Response& r) {
                    if (auto data = read_under(root, rel))
                        r.set_content(std::move(*data), "application/octet-stream");
                    else
                        r.status = 404;
                };
        }
    }
    // Runs outside the lock; with neither a route nor a mount, the answer is 404.
    if (handler)
        handler(req, res);
    else
        res.status = 404;
}

// --- LoopbackServer ---

LoopbackServer::LoopbackServer() {
    keep_loopback_direct();
    // *this is the Routes base that the GET handler dispatches to; as a base, it is destroyed
    // after server_.
    configure(server_, *this);
    // Returns the chosen port, or a non-positive value on failure.
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback server: cannot bind");
    // listen_after_bind serves until stop(), so it needs its own thread; wait_running holds the
    // constructor until the server reports running.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    wait_running(server_);
}

LoopbackServer::~LoopbackServer() {
    // Client connections are dropped before stop() and join, so the server thread is not left
    // serving them.
    vel::http_drop_connections();
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// --- RawConnection ---

RawConnection::RawConnection(SocketFd fd, const std::atomic<bool>& stopping, std::mutex& mu,
                             std::condition_variable& cv)
    : fd_(fd), stopping_(stopping), mu_(mu), cv_(cv) {}

std::string RawConnection::read_request(std::chrono::milliseconds wait) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Stops at the blank line, the deadline, a poll error, peer close or a recv error. Whatever
    // arrived is returned, complete or not, and may include bytes after the head.
    while (got.find("\r\n\r\n") == std::string::npos && !stopping_.load()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd_, POLLIN, 0};
        const int ready =
            poll_sockets(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (ready < 0) break;
        // A timeout loops back to recheck the deadline and the stop flag.
        if (ready == 0) continue;
        char buf[4096];
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

void RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may write less than asked, so the rest is resent; an error or zero ends the call
        // silently.
        const auto n = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), SEND_FLAGS);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void RawConnection::reset() {
    // With linger on and a zero timeout, close discards unsent data and sends a reset.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    // The close itself happens when the script returns; SO_LINGER 0 turns it into a reset.
}

void RawConnection::hold(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mu_);
    // Uses the server's mutex and condition variable, so the destructor's notify_all wakes every
    // holding script. The predicate also covers a stop that came before the wait.
    cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

// --- RawServer ---

RawServer::RawServer(Script script) : script_(std::move(script)) {
    keep_loopback_direct();
    // Listening with a backlog of 16.
    listen_fd_ = loopback_socket(port_, 16);
    acceptor_ = std::thread([this] { accept_loop(); });
}

void RawServer::accept_loop() {
    while (!stopping_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms poll lets the loop notice stopping_; timeouts and errors simply retry.
        if (poll_sockets(&p, 1, 50) <= 0) continue;
        const SocketFd fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd == NO_SOCKET) continue;
        // Scripts send in pieces on purpose; each piece leaves at once instead of waiting for
        // the client's delayed acknowledgement.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // Counted before the worker starts, so connections() includes connections whose scripts
        // are still running.
        ++accepted_;
        // workers_ is guarded by mu_; the destructor joins workers only after the acceptor has
        // ended, so no thread is added during the joins.
        std::lock_guard<std::mutex> lock(mu_);
        workers_.emplace_back([this, fd] {
            RawConnection conn(fd, stopping_, mu_, cv_);
            try {
                // Exceptions from the script are swallowed, so the socket is still closed and
                // nothing escapes the thread, where it would call std::terminate.
                script_(conn);
            } catch (...) {
            }
            close_socket(fd);
        });
    }
}

RawServer::~RawServer() {
    vel::http_drop_connections();
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Storing the flag under mu_ means a hold() that has checked it but not yet slept cannot
        // miss the notify below.
        stopping_.store(true);
    }
    cv_.notify_all();
    // The acceptor exits within one 50 ms poll; workers are joined next, and the listening socket
    // is closed last.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& worker : workers_) worker.join();
    close_socket(listen_fd_);
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string RawServer::https_url(std::string_view path) const {
    // Same port as url(), with the https scheme, for scripts that answer a TLS client with
    // something other than TLS.
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// --- TlsServer ---

TlsServer::TlsServer() : dir_("vel-tls") {
    keep_loopback_direct();
    const auto cert = dir_ / "cert.pem";
    const auto key = dir_ / "key.pem";
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' >/dev/null 2>&1";
    // If the command fails or httplib rejects the pair, the constructor returns with server_ null:
    // available() is false and nothing listens.
    if (std::system(command.c_str()) != 0) return;
    auto server = std::make_unique<httplib::SSLServer>(cert.string().c_str(), key.string().c_str());
    if (!server->is_valid()) return;
    server_ = std::move(server);
    // configure runs only once a server exists, and it gets the Routes base as its dispatcher.
    configure(*server_, *this);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("tls server: cannot bind");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    wait_running(*server_);
}

TlsServer::~TlsServer() {
    vel::http_drop_connections();
    // server_ is null when unavailable; in that case the thread never started and is not joinable.
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string TlsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace vel::test
