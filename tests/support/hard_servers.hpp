// Servers on 127.0.0.1 that behave as small or broken real ones do, for the tests of how
// downloads hold up against them:
// - DroppingPort: a host whose accept queue is full, so connection attempts get no answer at
//   all (the client's connect times out);
// - KeepAliveServer: a plain HTTP/1.1 server that keeps each connection for further requests
//   until it has been idle a while, with a fixed number of workers that each serve one
//   connection at a time (as a prefork server does: a connection beyond them waits in the
//   accept queue) and a handler that answers, resets or falls silent per request.
// Both stop in their destructors, which also drop the calling thread's kept-alive client
// connections.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/sockets.hpp"

namespace vel::test {

class DroppingPort {
  public:
    DroppingPort();
    ~DroppingPort();
    DroppingPort(const DroppingPort&) = delete;
    DroppingPort& operator=(const DroppingPort&) = delete;
    std::string url(std::string_view path = "/") const;

  private:
    SocketFd listen_fd_ = NO_SOCKET;
    SocketFd filler_ = NO_SOCKET;  // the one connection the queue holds
    int port_ = 0;
};

// One request as a KeepAliveServer hands it to its handler.
struct KeptRequest {
    std::string path;
    std::string head;            // the whole request head
    int nth = 0;                 // on its connection, from 1
    std::size_t open = 0;        // connections open at the server now, this one included
    std::size_t connection = 0;  // the connection's number, from 1
};

// "HTTP/1.1 <status>" with Content-Length and the body; `headers` are whole lines with "\r\n".
std::string http_reply(int status, std::string_view body, std::string_view headers = {});

class KeepAliveServer {
  public:
    // Answers a request by sending on the connection; returns false to end the connection
    // (after RawConnection::reset() for a reset).
    using Handler = std::function<bool(RawConnection&, const KeptRequest&)>;

    // `workers`: connections served at once (others wait, accepted by the system but not by
    // the server); `idle`: how long a connection is kept without a request.
    KeepAliveServer(unsigned workers, std::chrono::milliseconds idle, Handler handler);
    ~KeepAliveServer();
    KeepAliveServer(const KeepAliveServer&) = delete;
    KeepAliveServer& operator=(const KeepAliveServer&) = delete;

    std::string url(std::string_view path = "/") const;
    std::size_t connections() const { return accepted_.load(); }
    std::size_t requests() const { return requests_.load(); }

  private:
    void work();

    Handler handler_;
    std::chrono::milliseconds idle_;
    SocketFd listen_fd_ = NO_SOCKET;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> open_{0};
    std::atomic<std::size_t> requests_{0};
    std::mutex accept_mu_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::thread> workers_;
};

}  // namespace vel::test
