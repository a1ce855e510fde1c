// A static, read-only content server: serves one folder over HTTP on 127.0.0.1, as the game's
// content server serves the manifest, game files and bundles. Used by vel_serve, the tests, the
// demo and the benchmarks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace httplib {
class Server;
}

namespace vel {

class ContentServer {
  public:
    // Serves `root` (GET and HEAD). Nothing listens before start().
    explicit ContentServer(std::filesystem::path root);
    ~ContentServer();  // stops
    ContentServer(const ContentServer&) = delete;
    ContentServer& operator=(const ContentServer&) = delete;

    // Listens on `address` (an IPv4 or IPv6 address; "0.0.0.0" or "::" for every one) instead
    // of 127.0.0.1, to be tried from another computer. Set before start().
    void set_address(std::string address) { address_ = std::move(address); }

    // Binds the address (port 0: a free port chosen by the system) and serves on a background
    // thread until stop(). Throws std::runtime_error when the port cannot be bound.
    void start(int port = 0);
    // Binds like start(), calls `on_ready` with the bound port, then serves on the calling
    // thread until stop() or the process ends.
    void run(int port, const std::function<void(int port)>& on_ready = {});
    // Waits for the serving threads; an idle kept-alive client connection holds one for up to
    // 5 s, so a test closes its own first (vel::http_drop_connections()).
    void stop();

    // Paces the body of every answer to at most `bytes_per_second` (0, the default: as fast as
    // it can), so that a person can watch a download's progress. Set before start().
    void set_rate(std::uint64_t bytes_per_second) { rate_ = bytes_per_second; }
    // Holds every answer this long before it goes out, as a server a country away does: each
    // request then pays the round trip. Set before start().
    void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
    // Ends the first answer for each path after `bytes` of its body by closing the connection,
    // as a network that drops does (0, the default: never). May be set while serving.
    void set_cut(std::uint64_t bytes) { cut_.store(bytes); }

    int port() const { return port_; }
    // "http://ADDRESS:PORT/" followed by `rel` percent-encoded.
    std::string url(std::string_view rel = {}) const;

    // Requests answered and distinct TCP connections seen so far.
    std::uint64_t requests() const { return requests_.load(); }
    // Body bytes sent so far, over all answers.
    std::uint64_t bytes_sent() const { return bytes_sent_.load(); }
    // Answers that sent part of a file (206), for a Range the server could honour.
    std::uint64_t partial_answers() const { return partial_answers_.load(); }
    std::uint64_t connections() const;

  private:
    void bind(int port);
    struct State;

    std::filesystem::path root_;
    std::string address_ = "127.0.0.1";
    std::unique_ptr<httplib::Server> server_;
    std::shared_ptr<State> state_;
    std::thread thread_;
    int port_ = 0;
    std::uint64_t rate_ = 0;
    std::chrono::milliseconds delay_{0};
    std::atomic<std::uint64_t> cut_{0};
    std::atomic<std::uint64_t> bytes_sent_{0};
    std::atomic<std::uint64_t> requests_{0};
    std::atomic<std::uint64_t> partial_answers_{0};
};

}  // namespace vel
