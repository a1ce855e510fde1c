// Real servers on 127.0.0.1 for network tests (never a mock of the client):
// - LoopbackServer: in-process cpp-httplib server whose answers the test sets per path, and
//   which can serve folders of files under URL prefixes;
// - RawServer: a plain TCP server running a script per connection, for what HTTP libraries
//   refuse to do (reset mid-body, close before the status line, wrong Content-Length, stalls,
//   garbage where TLS is expected);
// - TlsServer: cpp-httplib over TLS with a freshly made self-signed certificate.
// Every server listens when constructed and stops in its destructor. The destructors also drop
// the calling thread's kept-alive client connections, so a test ends without waiting out the
// server's keep-alive.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace vel::test {

using HttpHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// One request as the server saw it.
struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
};

// Routing, counting and logging shared by the plain and the TLS server.
class Routes {
  public:
    // Exact (percent-decoded) path -> handler. May be called while the server runs.
    void on(const std::string& path, HttpHandler handler);
    // Convenience answers.
    void serve(const std::string& path, std::string body,
               std::string content_type = "application/octet-stream");
    // Answers with status `code` and `body` (none by default): error pages.
    void status(const std::string& path, int code, std::string body = {});
    void redirect(const std::string& path, const std::string& location, int code = 302);
    // Serves the files of `dir` under the URL `prefix` ("/content/" + "a/b.txt" -> dir/a/b.txt),
    // read when asked, so later changes to the folder show. A missing file, a folder, a link or
    // a path that would lead outside `dir` gets 404. Paths set with on() win over a mount; of
    // two mounts the longer prefix wins.
    void mount(const std::string& prefix, const std::filesystem::path& dir);

    std::size_t hits(const std::string& path) const;  // requests received for path
    // Requests received for every path starting with `prefix` (a mounted folder, say).
    std::size_t hits_under(const std::string& prefix) const;
    std::size_t requests() const;     // all requests
    std::size_t connections() const;  // distinct TCP connections seen
    std::vector<SeenRequest> seen() const;

    void dispatch(const httplib::Request& req, httplib::Response& res);

  private:
    mutable std::mutex mu_;
    std::map<std::string, HttpHandler> handlers_;
    std::map<std::string, std::filesystem::path> mounts_;  // URL prefix ending in "/" -> folder
    std::map<std::string, std::size_t> hits_;
    std::set<std::pair<std::string, int>> peers_;
    std::vector<SeenRequest> seen_;
};

class LoopbackServer : public Routes {
  public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path (path written as it goes on the wire).
    std::string url(std::string_view path = "/") const;

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// One accepted connection of a RawServer.
class RawConnection {
  public:
    RawConnection(SocketFd fd, const std::atomic<bool>& stopping, std::mutex& mu,
                  std::condition_variable& cv);
    // Reads up to the blank line ending the request head (waits at most `wait`); what arrived.
    std::string read_request(std::chrono::milliseconds wait = std::chrono::seconds(5));
    void send(std::string_view bytes);  // best effort
    // Makes the close that follows the script a TCP reset instead of an orderly close: return
    // from the script right after.
    void reset();
    // Waits `duration`, returning early when the server is being destroyed.
    void hold(std::chrono::milliseconds duration);

    SocketFd fd() const { return fd_; }

  private:
    SocketFd fd_;
    const std::atomic<bool>& stopping_;
    std::mutex& mu_;
    std::condition_variable& cv_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, for the test's life.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

  private:
    SocketFd fd_ = NO_SOCKET;
    int port_ = 0;
};

// A TCP server on 127.0.0.1 that runs `script` on each accepted connection (own thread); the
// connection is closed when the script returns (unless it was reset).
class RawServer {
  public:
    using Script = std::function<void(RawConnection&)>;
    explicit RawServer(Script script);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/") const;        // http://127.0.0.1:PORT...
    std::string https_url(std::string_view path = "/") const;  // https://127.0.0.1:PORT...
    std::size_t connections() const { return accepted_.load(); }

  private:
    void accept_loop();

    Script script_;
    SocketFd listen_fd_ = NO_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// HTTPS on 127.0.0.1 with a self-signed certificate (made with the openssl command), which
// the client must refuse. `available()` is false when no certificate could be made.
class TlsServer : public Routes {
  public:
    TlsServer();
    ~TlsServer();
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    bool available() const { return server_ != nullptr; }
    std::string url(std::string_view path = "/") const;  // https://127.0.0.1:PORT...

  private:
    TempDir dir_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace vel::test
