/*
 * Implements the two test servers. DroppingPort fills a zero-backlog listen queue with its own
 * connection, so later connects get no answer. KeepAliveServer runs a fixed pool of worker threads
 * that take turns accepting. Each worker then serves one connection's requests through the handler
 * until the connection is idle or closed, the handler ends it, or the server stops. Both
 * destructors first drop the calling thread's kept client connections, then shut down.
 * KeepAliveServer joins its workers before it closes the listening socket.
 */
#include "support/hard_servers.hpp"

#include <stdexcept>

#include "net/http.hpp"

namespace vel::test {

// --- DroppingPort ---

DroppingPort::DroppingPort() {
    keep_loopback_direct();
    listen_fd_ = loopback_socket(port_, 0);
    // A queue of no more than one waiting connection, filled at once and never accepted:
    // the system drops every further connection attempt without a word.
    if (::listen(listen_fd_, 0) != 0) throw std::runtime_error("dropping port: cannot listen");
    // The filler must connect after listen; it takes the queue's one slot and is never accepted.
    filler_ = connect_loopback(port_);
}

DroppingPort::~DroppingPort() {
    vel::http_drop_connections();
    close_socket(filler_);
    close_socket(listen_fd_);
}

std::string DroppingPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// --- KeepAliveServer ---

std::string http_reply(int status, std::string_view body, std::string_view headers) {
    // The reason phrase is always "Status". For example, http_reply(404, "no") gives "HTTP/1.1 404
    // Status\r\nContent-Length: 2\r\n\r\nno".
    std::string out = "HTTP/1.1 " + std::to_string(status) +
                      " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += headers;
    out += "\r\n";
    out += body;
    return out;
}

KeepAliveServer::KeepAliveServer(unsigned workers, std::chrono::milliseconds idle, Handler handler)
    : handler_(std::move(handler)), idle_(idle) {
    keep_loopback_direct();
    listen_fd_ = loopback_socket(port_, 128);
    // Workers start last, because work() reads listen_fd_ and port_ set above.
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

KeepAliveServer::~KeepAliveServer() {
    vel::http_drop_connections();
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Set under mu_, so a worker waiting on cv_ under that mutex cannot miss the wake-up that
        // follows.
        stopping_.store(true);
    }
    cv_.notify_all();
    for (auto& worker : workers_) worker.join();
    // Closed only after every worker has joined, so no worker polls a closed socket.
    close_socket(listen_fd_);
}

std::string KeepAliveServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void KeepAliveServer::work() {
    while (!stopping_.load()) {
        SocketFd fd = NO_SOCKET;
        {
            // One worker at a time waits in accept, as prefork servers serialise it.
            std::lock_guard<std::mutex> lock(accept_mu_);
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms poll lets an idle worker recheck stopping_; continue also releases
            // accept_mu_.
            if (poll_sockets(&p, 1, 50) <= 0) continue;
            fd = ::accept(listen_fd_, nullptr, nullptr);
        }
        if (fd == NO_SOCKET) continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // Connections are numbered from 1 in accept order across all workers.
        const std::size_t number = ++accepted_;
        ++open_;
        RawConnection conn(fd, stopping_, mu_, cv_);
        try {
            for (int nth = 1; !stopping_.load(); ++nth) {
                // A head without the blank line ending it means the idle wait ran out or the
                // client closed.
                const std::string head = conn.read_request(idle_);
                if (head.find("\r\n\r\n") == std::string::npos) break;  // idle, or closed
                ++requests_;
                KeptRequest req;
                req.head = head;
                // For "GET /a HTTP/1.1", sp is 3 and sp2 is 6, giving the path "/a"; a head
                // without two spaces leaves the path empty.
                const std::size_t sp = head.find(' ');
                const std::size_t sp2 = head.find(' ', sp + 1);
                if (sp != std::string::npos && sp2 != std::string::npos)
                    req.path = head.substr(sp + 1, sp2 - sp - 1);
                req.nth = nth;
                // The count includes this connection, since open_ was raised before serving it.
                req.open = open_.load();
                req.connection = number;
                if (!handler_(conn, req)) break;
            }
        } catch (...) {
        }
        --open_;
        close_socket(fd);
    }
}

}  // namespace vel::test
