#include "content_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/paths/paths.hpp"
#include "core/paths/url.hpp"
#include "platform/platform.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

// Piece size of a streamed response: large files never sit whole in memory.
constexpr std::size_t SEND_PIECE = 256 * 1024;
// Every kept-alive connection holds a thread: room for a launcher with many transfers at once
// besides its own idle manifest connection, and for curl or aria2c in the benchmarks.
constexpr std::size_t WORKER_THREADS = 64;

std::string mime_type(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (ext == ".json") return "application/json";
    if (ext == ".zip") return "application/zip";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    if (ext == ".html" || ext == ".htm") return "text/html";
    if (ext == ".txt") return "text/plain";
    return "application/octet-stream";
}

// "bytes=FROM-" or "bytes=FROM-TO", the one form a resuming client sends. Nothing for
// anything else (several ranges, suffix ranges), which is then answered whole.
std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>> single_range(
    const std::string& header) {
    constexpr std::string_view prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0) return std::nullopt;
    const std::string asked = header.substr(prefix.size());
    const auto dash = asked.find('-');
    if (dash == std::string::npos || dash == 0 || asked.find(',') != std::string::npos)
        return std::nullopt;
    auto number = [](const std::string& t) -> std::optional<std::uint64_t> {
        if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        return std::stoull(t);
    };
    const auto from = number(asked.substr(0, dash));
    if (!from) return std::nullopt;
    const std::string rest = asked.substr(dash + 1);
    if (rest.empty()) return std::pair{*from, std::optional<std::uint64_t>()};
    const auto to = number(rest);
    if (!to || *to < *from) return std::nullopt;
    return std::pair{*from, to};
}

std::string hex(std::uint64_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[n % 16]);
        n /= 16;
    } while (n);
    return out;
}

}  // namespace

struct ContentServer::State {
    std::mutex mu;
    std::set<std::pair<std::string, int>> peers;
    std::set<std::string> cut_paths;  // paths whose first answer was cut
};

ContentServer::ContentServer(fs::path root)
    : root_(normal_absolute(root)),
      server_(std::make_unique<httplib::Server>()),
      state_(std::make_shared<State>()) {
    // Clients keep one connection for a whole run of downloads.
    server_->set_keep_alive_max_count(1u << 20);
    // cpp-httplib writes a response's head and body separately: with Nagle's algorithm the
    // body of a small file waits for the client's delayed acknowledgement, about 40 ms per
    // request on a kept-alive connection. Set on the listening socket; accepted ones inherit it.
    server_->set_tcp_nodelay(true);
    server_->new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        ++requests_;
        if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
        {
            std::lock_guard<std::mutex> lock(state_->mu);
            state_->peers.emplace(req.remote_addr, req.remote_port);
        }
        // The path arrives percent-decoded; it passes the same rules as any network path.
        std::string_view path = req.path;
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        if (path.empty()) {
            res.status = 404;
            return;
        }
        auto rel = safe_relpath(path);
        std::optional<fs::path> full;
        // The address names the file in UTF-8, whatever the system's code page.
        if (rel) full = resolve_in(root_, platform::path_from_utf8(*rel));
        if (!full) {
            res.status = 403;
            return;
        }
        auto stat = platform::stat_regular(*full);
        auto file = std::make_shared<std::ifstream>(*full, std::ios::binary);
        if (!stat || !*file) {
            res.status = 404;
            return;
        }
        // A validator and ranges, so that a broken download can be continued; httplib's own
        // range handling knows no If-Range, so ranges are answered here.
        const std::uint64_t size = stat->size;
        const std::string etag =
            "\"" + hex(size) + "-" + hex(static_cast<std::uint64_t>(stat->mtime_ns)) + "\"";
        res.set_header("ETag", etag);
        res.set_header("Accept-Ranges", "bytes");
        std::uint64_t from = 0;
        std::uint64_t length = size;
        const auto range = single_range(req.get_header_value("Range"));
        const bool range_holds =
            range && (!req.has_header("If-Range") || req.get_header_value("If-Range") == etag);
        const_cast<httplib::Request&>(req).ranges.clear();
        if (range_holds) {
            if (range->first >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            ++partial_answers_;
            from = range->first;
            const std::uint64_t last = std::min(range->second.value_or(size - 1), size - 1);
            length = last - from + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(last) + "/" + std::to_string(size));
        }
        std::uint64_t cut = 0;
        if (const std::uint64_t cut_at = cut_.load()) {
            std::lock_guard<std::mutex> lock(state_->mu);
            if (state_->cut_paths.insert(std::string(path)).second) cut = cut_at;
        }
        // Paced answers go out in small pieces so that progress moves smoothly.
        const std::uint64_t rate = rate_;
        const std::size_t piece =
            rate ? std::clamp<std::size_t>(rate / 20, 1024, SEND_PIECE) : SEND_PIECE;
        auto buffer = std::make_shared<std::vector<char>>(piece);
        const auto started = std::chrono::steady_clock::now();
        std::atomic<std::uint64_t>* sent = &bytes_sent_;
        res.set_content_provider(
            static_cast<std::size_t>(length), mime_type(*full),
            [file, buffer, rate, started, from, cut, sent](std::size_t offset, std::size_t length,
                                                           httplib::DataSink& sink) {
                if (cut && offset >= cut) return false;  // the network drops the connection
                file->clear();
                file->seekg(static_cast<std::streamoff>(from + offset));
                std::size_t want = std::min(length, buffer->size());
                if (cut) want = std::min<std::size_t>(want, cut - offset);
                file->read(buffer->data(), static_cast<std::streamsize>(want));
                const auto got = static_cast<std::size_t>(file->gcount());
                if (got == 0) return false;  // the file shrank under us: end the connection
                if (rate) {
                    const auto due = std::chrono::microseconds((offset + got) * 1'000'000 / rate);
                    std::this_thread::sleep_until(started + due);
                }
                *sent += got;
                return sink.write(buffer->data(), got);
            });
    });
}

ContentServer::~ContentServer() {
    stop();
}

void ContentServer::bind(int port) {
    if (port == 0) {
        port_ = server_->bind_to_any_port(address_);
        if (port_ <= 0) throw std::runtime_error("cannot bind " + address_ + " to a free port");
    } else {
        if (!server_->bind_to_port(address_, port))
            throw std::runtime_error("cannot bind " + address_ + " port " + std::to_string(port));
        port_ = port;
    }
}

void ContentServer::start(int port) {
    bind(port);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works once the server runs; wait for it (bounded).
    for (int i = 0; i < 500 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void ContentServer::run(int port, const std::function<void(int)>& on_ready) {
    bind(port);
    if (on_ready) on_ready(port_);
    server_->listen_after_bind();
}

void ContentServer::stop() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string ContentServer::url(std::string_view rel) const {
    // An IPv6 address stands in brackets in an address.
    const std::string host =
        address_.find(':') == std::string::npos ? address_ : "[" + address_ + "]";
    return "http://" + host + ":" + std::to_string(port_) + "/" + percent_encode_path(rel);
}

std::uint64_t ContentServer::connections() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->peers.size();
}

}  // namespace vel
