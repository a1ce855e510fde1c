// Plain TCP sockets on both systems, for the raw loopback servers and clients of the tests.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vel::test {

#ifdef _WIN32
using SocketFd = SOCKET;
inline constexpr SocketFd NO_SOCKET = INVALID_SOCKET;
inline constexpr int SEND_FLAGS = 0;  // Windows raises no signal on a closed peer
inline int close_socket(SocketFd s) {
    return ::closesocket(s);
}
inline int poll_sockets(pollfd* fds, std::size_t n, int timeout_ms) {
    return ::WSAPoll(fds, static_cast<ULONG>(n), timeout_ms);
}
#else
using SocketFd = int;
inline constexpr SocketFd NO_SOCKET = -1;
inline constexpr int SEND_FLAGS = MSG_NOSIGNAL;
inline int close_socket(SocketFd s) {
    return ::close(s);
}
inline int poll_sockets(pollfd* fds, std::size_t n, int timeout_ms) {
    return ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
}
#endif

// Starts the socket library where the system needs it (Windows); safe to call often.
void start_sockets();

// A TCP socket connected to 127.0.0.1:port, or NO_SOCKET.
SocketFd connect_loopback(int port);

// A TCP socket bound to a free port on 127.0.0.1 (stored in `port`), listening with `backlog`
// unless it is 0.
SocketFd loopback_socket(int& port, int backlog);

// Requests to the test servers must go straight to 127.0.0.1 even where the environment names
// a proxy.
void keep_loopback_direct();

}  // namespace vel::test
