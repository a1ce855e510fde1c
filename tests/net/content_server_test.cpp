// The static content server (library and vel_serve) as the launcher's client sees it.
#include "content_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Sends one raw request head (no client normalises the path) and returns the status code.
int raw_status(int port, const std::string& target) {
    const test::SocketFd fd = test::connect_loopback(port);
    if (fd == test::NO_SOCKET) return -1;
    const std::string head =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, head.data(), static_cast<int>(head.size()), test::SEND_FLAGS);
    std::string reply;
    char buf[4096];
    int n;
    while (reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<std::size_t>(n));
    test::close_socket(fd);
    if (reply.rfind("HTTP/1.1 ", 0) != 0) return -1;
    return std::stoi(reply.substr(9, 3));
}

class ContentServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::write_file(dir / "site" / "client" / "manifest.json", R"({"files": []})");
        test::write_file(dir / "site" / "data" / platform::path_from_utf8("a b é.bin"), "spaced");
        test::write_file(dir / "secret.txt", "outside");
        server.start();
    }
    // The server waits out idle kept-alive connections when it stops: close ours first.
    void TearDown() override { http_drop_connections(); }

    TempDir dir{"vel-serve"};
    ContentServer server{dir / "site"};
};

TEST_F(ContentServerTest, ServesFilesByPercentEncodedAddress) {
    EXPECT_EQ(server.url("client/manifest.json"),
              "http://127.0.0.1:" + std::to_string(server.port()) + "/client/manifest.json");
    EXPECT_EQ(http_get(server.url("client/manifest.json")), R"({"files": []})");
    EXPECT_EQ(http_get(server.url("data/a b é.bin")), "spaced");
}

TEST_F(ContentServerTest, StreamsLargeFilesOverOneConnection) {
    const std::string big = test::make_bytes(5 * 1024 * 1024 + 1, 21);
    test::write_file(dir / "site" / "big.bin", big);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(download_to(server.url("big.bin"), dir / "out" / "big.bin", sha256_hex(big),
                              static_cast<std::int64_t>(big.size())),
                  std::nullopt);
    }
    EXPECT_EQ(server.requests(), 3u);
    EXPECT_EQ(server.connections(), 1u);
}

// What a resuming client relies on: a validator, one range, If-Range, 416 past the end.
TEST_F(ContentServerTest, AnswersRangesGuardedByItsValidator) {
    test::write_file(dir / "site" / "r.bin", "0123456789");
    struct Seen {
        ResponseHead head;
        std::string body;
    };
    auto get = [&](std::vector<std::string> headers) {
        Seen seen;
        StreamCallbacks cb;
        cb.headers = std::move(headers);
        cb.on_head = [&](const ResponseHead& h) {
            seen.head = h;
            return true;
        };
        cb.on_piece = [&](std::string_view piece) {
            seen.body.append(piece);
            return true;
        };
        try {
            http_stream(server.url("r.bin"), cb);
        } catch (const HttpError& e) {
            seen.head.status = e.status;
        }
        return seen;
    };
    const Seen whole = get({});
    EXPECT_EQ(whole.head.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
    ASSERT_FALSE(whole.head.etag.empty());
    const std::string tag = whole.head.etag;
    struct Case {
        std::vector<std::string> headers;
        int status;
        std::string body, content_range;
    } cases[] = {
        {{"Range: bytes=4-"}, 206, "456789", "bytes 4-9/10"},
        {{"Range: bytes=4-5"}, 206, "45", "bytes 4-5/10"},
        {{"Range: bytes=4-", "If-Range: " + tag}, 206, "456789", "bytes 4-9/10"},
        {{"Range: bytes=4-", "If-Range: \"other\""}, 200, "0123456789", ""},
        {{"Range: bytes=10-"}, 416, "", ""},
        {{"Range: bytes=1-2,4-5"}, 200, "0123456789", ""},  // one range only, else the whole
    };
    for (const auto& c : cases) {
        const Seen seen = get(c.headers);
        SCOPED_TRACE(c.headers[0] + (c.headers.size() > 1 ? " " + c.headers[1] : ""));
        EXPECT_EQ(seen.head.status, c.status);
        EXPECT_EQ(seen.body, c.body);
        if (c.status != 416) {
            EXPECT_EQ(seen.head.content_range, c.content_range);
        }
    }
}

TEST_F(ContentServerTest, ADelayHoldsEveryAnswer) {
    ContentServer distant(dir / "site");
    distant.set_delay(std::chrono::milliseconds(150));
    distant.start();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(http_get(distant.url("client/manifest.json")), R"({"files": []})");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    http_drop_connections();
}

TEST_F(ContentServerTest, RefusesPathsOutsideAndMissingFiles) {
    const int port = server.port();
    EXPECT_EQ(raw_status(port, "/client/manifest.json"), 200);
    EXPECT_EQ(raw_status(port, "//client//./manifest.json"), 200);
    EXPECT_EQ(raw_status(port, "/../secret.txt"), 403);
    EXPECT_EQ(raw_status(port, "/%2e%2e/secret.txt"), 403);
    EXPECT_EQ(raw_status(port, "/data/..%2f..%2fsecret.txt"), 403);
    EXPECT_EQ(raw_status(port, "/%00x"), 403);
    EXPECT_EQ(raw_status(port, "/nope.bin"), 404);
    EXPECT_EQ(raw_status(port, "/data"), 404);
    EXPECT_EQ(raw_status(port, "/"), 404);
}

// A paced server never sends faster than its rate (the demo uses it to show progress).
TEST(ContentServerRate, PacesTheBody) {
    TempDir dir("vel-serve-rate");
    const std::string body = test::make_bytes(48 * 1024, 7);
    test::write_file(dir / "f.bin", body);
    ContentServer server(dir.path());
    server.set_rate(96 * 1024);
    server.start();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(http_get(server.url("f.bin")), body);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
    http_drop_connections();
}

// For a trial from a second computer the server listens on another address; the address it
// reports is where a client finds it (IPv6 in brackets). Loopback addresses only here.
TEST(ContentServerBind, ListensOnTheAddressGiven) {
    TempDir dir("vel-serve-bind");
    test::write_file(dir / "x.txt", "hello");
    for (const std::string address : {"127.0.0.2", "::1"}) {
        SCOPED_TRACE(address);
        ContentServer server(dir.path());
        server.set_address(address);
        try {
            server.start();
        } catch (const std::runtime_error& e) {
            if (address == "::1") GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
            throw;
        }
        const std::string host = address == "::1" ? "[::1]" : address;
        EXPECT_EQ(server.url("x.txt"),
                  "http://" + host + ":" + std::to_string(server.port()) + "/x.txt");
        EXPECT_EQ(http_get(server.url("x.txt")), "hello");
        // Not on 127.0.0.1 as well.
        if (address == "127.0.0.2") {
            EXPECT_EQ(raw_status(server.port(), "/x.txt"), -1);
        }
        http_drop_connections();
    }
}

TEST(VelServe, PrintsItsAddressAndServes) {
    TempDir dir{"vel-serve-bin"};
    test::write_file(dir / "x.txt", "hello");
    EXPECT_EQ(test::run_process({VEL_SERVE_BIN, "--help"}).status, 0);
    EXPECT_EQ(test::run_process({VEL_SERVE_BIN}).status, 2);
    EXPECT_EQ(test::run_process({VEL_SERVE_BIN, (dir / "missing").string()}).status, 2);

    // A port that was free a moment ago; the child serves until the time-out kills it.
    int port = 0;
    {
        ContentServer probe(dir.path());
        probe.start();
        port = probe.port();
    }
    test::ProcessResult result;
    std::thread child([&] {
        test::ProcessOptions options;
        options.env = test::no_proxy_env();
        options.timeout = std::chrono::milliseconds(2000);
        result = test::run_process(
            {VEL_SERVE_BIN, "--port", std::to_string(port), dir.path().string()}, options);
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::string got;
    test::eventually(
        [&] {
            try {
                got = http_get(base + "x.txt", std::chrono::milliseconds(500));
                return true;
            } catch (const HttpError&) {
                return false;
            }
        },
        std::chrono::seconds(2));
    http_drop_connections();
    child.join();
    EXPECT_EQ(got, "hello");
    EXPECT_EQ(result.out, base + "\n");

    // --bind: the address printed is the one it listens on.
    test::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(1500);
    const auto bound = test::run_process(
        {VEL_SERVE_BIN, "--bind", "127.0.0.2", "--port", std::to_string(port), dir.path().string()},
        options);
    EXPECT_EQ(bound.out, "http://127.0.0.2:" + std::to_string(port) + "/\n");
    EXPECT_EQ(test::run_process({VEL_SERVE_BIN, "--bind", dir.path().string()}).status, 2);
}

}  // namespace
}  // namespace vel
