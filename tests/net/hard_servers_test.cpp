// Many downloads at once against the servers a small studio really has and the failures
// networks really make: hosts out of reach, a server of two workers, one that refuses more
// than two connections, error pages without end, a trickle, resets of kept connections.
// Each case is a real server on 127.0.0.1; each run must end soon, every file reported once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "net/download_batch.hpp"
#include "support/hard_servers.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string body_of(std::size_t i) {
    return "small file " + std::to_string(i) + std::string(200, 'x');
}

// The index from "/f<N>".
std::size_t file_index(const std::string& path) {
    return path.size() > 2 ? std::stoul(path.substr(2)) : 0;
}

struct Outcome {
    std::map<std::size_t, std::optional<std::string>> ends;
    double seconds = 0;
    std::size_t failed() const {
        std::size_t n = 0;
        for (const auto& [i, failure] : ends) n += failure ? 1 : 0;
        return n;
    }
};

// Downloads /f0 .. /f<count-1> from `base` with 16 at once (or `jobs`), as the launcher does.
Outcome fetch_all(const std::string& base, std::size_t count, const fs::path& dir,
                  std::chrono::milliseconds timeout, unsigned jobs = 16) {
    Outcome run;
    BatchOptions options;
    options.jobs = jobs;
    options.timeout = timeout;
    options.retry = RetryPolicy{3, 50ms, 400ms, 60s};
    options.resume = true;
    const auto started = Clock::now();
    download_batch(
        count,
        [&](std::size_t i) {
            const std::string name = "f" + std::to_string(i);
            return std::optional<BatchItem>(
                BatchItem{base + "/" + name, dir / name, sha256_hex(body_of(i)),
                          static_cast<std::int64_t>(body_of(i).size()),
                          dir / (name + resumable_suffix(sha256_hex(body_of(i))))});
        },
        [&](std::size_t i, std::optional<std::string> failure, std::exception_ptr raised) {
            EXPECT_FALSE(raised);
            EXPECT_FALSE(run.ends.count(i)) << "ended twice: " << i;
            run.ends[i] = std::move(failure);
        },
        options);
    run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(run.ends.size(), count);
    return run;
}

bool answer_file(test::RawConnection& conn, const test::KeptRequest& req) {
    conn.send(test::http_reply(200, body_of(file_index(req.path))));
    return true;
}

// A host that cannot be reached fails every file soon with the same reason, each file keeping
// its own report, instead of paying every file's time-outs.
TEST(HardServers, AHostOutOfReachEndsTheRunSoon) {
    struct Case {
        const char* name;
        std::function<std::string()> base;  // set up lazily: each owns its server
        std::size_t files;
        const char* friendly;
        double within;  // seconds; one transfer's time-outs alone take 4 s
    };
    std::unique_ptr<test::RefusingPort> refusing;
    std::unique_ptr<test::DroppingPort> dropping;
    std::unique_ptr<test::KeepAliveServer> silent;
    const std::vector<Case> cases = {
        {"refused",
         [&] {
             refusing = std::make_unique<test::RefusingPort>();
             return "http://127.0.0.1:" + std::to_string(refusing->port());
         },
         2000, "tidak bisa menghubungi server", 5},
#ifndef _WIN32  // Windows' accept queue takes what a backlog of 0 asks for differently
        {"connection attempts dropped",
         [&] {
             dropping = std::make_unique<test::DroppingPort>();
             return dropping->url("");
         },
         200, "server tidak menjawab", 3.5},
#endif
        {"silent after accepting",
         [&] {
             silent = std::make_unique<test::KeepAliveServer>(
                 64, 10s, [](test::RawConnection& conn, const test::KeptRequest&) {
                     conn.hold(60s);
                     return false;
                 });
             return silent->url("");
         },
         200, "server tidak menjawab", 3.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir{"vel-hard"};
        const Outcome run = fetch_all(c.base(), c.files, dir.path(), 1000ms);
        std::printf("  [%s] %zu files: %.2f s\n", c.name, c.files, run.seconds);
        EXPECT_EQ(run.failed(), c.files);
        EXPECT_LT(run.seconds, c.within);
        const std::string first = run.ends.begin()->second.value_or("");
        EXPECT_TRUE(first.ends_with(std::string("|") + c.friendly)) << first;
        for (const auto& [i, failure] : run.ends) EXPECT_EQ(failure, first) << i;
        if (silent) {
            // Four tries in all reached the server, not four per file.
            EXPECT_LE(silent->connections(), 8u);
        }
        silent.reset();
        dropping.reset();
        refusing.reset();
    }
}

// A small server is met with no more requests than it takes: every file arrives, about as
// soon as one at a time would, and the files that met "too many" are not counted as failing.
TEST(HardServers, ASmallServerWorksWithTheDefault) {
    struct Case {
        const char* name;
        unsigned workers;
        test::KeepAliveServer::Handler handler;
    };
    const std::vector<Case> cases = {
        // Two workers that keep an idle connection (Apache's prefork: 5 s; 10 s here, so that
        // the wait stands out on a loaded machine): a third connection waits in the accept
        // queue until one of them lets go.
        {"two workers keeping connections", 2, answer_file},
        // Any number of connections, but 503 beyond two open at once.
        {"503 beyond two connections", 64,
         [](test::RawConnection& conn, const test::KeptRequest& req) {
             if (req.open > 2) {
                 conn.send(test::http_reply(503, "busy"));
                 return true;
             }
             return answer_file(conn, req);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir{"vel-hard"};
        test::KeepAliveServer server(c.workers, 10s, c.handler);
        const Outcome run = fetch_all(server.url(""), 150, dir.path(), 10000ms);
        std::printf("  [%s] 150 files: %.2f s, %zu connections\n", c.name, run.seconds,
                    server.connections());
        EXPECT_EQ(run.failed(), 0u);
        for (const auto& [i, failure] : run.ends) EXPECT_FALSE(failure) << i << ": " << *failure;
        // A connection left waiting for a worker would cost the 10 s of another's idle time.
        EXPECT_LT(run.seconds, 6.0);
    }
}

// An error page whose body never ends is read no further than a small fixed amount: the file
// fails with the status's reason.
TEST(HardServers, AnErrorBodyWithoutEndCannotHoldTheRun) {
    struct Case {
        int status;
        const char* headers;
        const char* friendly;
    };
    const Case cases[] = {
        {503, "", "server sedang bermasalah"},
        {404, "", "berkasnya tidak ada di server"},
        {302, "Location: /elsewhere\r\n", "tidak bisa menghubungi server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        std::atomic<bool> done{false};
        test::KeepAliveServer server(
            64, 10s, [&](test::RawConnection& conn, const test::KeptRequest&) {
                conn.send("HTTP/1.1 " + std::to_string(c.status) + " Status\r\n" + c.headers +
                          "Content-Length: 100000000000\r\n\r\n");
                const std::string piece(16384, 'e');
                // "Without end": for longer than a run may take, then the hang shows as a time.
                const auto until = Clock::now() + 40s;
                while (!done.load() && Clock::now() < until) {
                    conn.send(piece);
                    conn.hold(1ms);
                }
                return false;
            });
        test::TempDir dir{"vel-hard"};
        const Outcome run = fetch_all(server.url(""), 10, dir.path(), 5000ms);
        done = true;
        EXPECT_LT(run.seconds, 30.0);
        for (const auto& [i, failure] : run.ends) {
            ASSERT_TRUE(failure) << i;
            EXPECT_TRUE(failure->ends_with(std::string("|") + c.friendly)) << *failure;
        }
    }
}

// A trickle far under a real line's pace fails as a time-out, with the same text as a server
// that falls silent after its head.
TEST(HardServers, ATrickleIsAStallWithOneText) {
    struct Case {
        const char* name;
        std::chrono::milliseconds every;  // 40 bytes each time; zero: silence
    };
    const Case cases[] = {{"40 bytes every 100 ms", 100ms}, {"silent after the head", 0ms}};
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::KeepAliveServer server(
            8, 10s, [&](test::RawConnection& conn, const test::KeptRequest&) {
                conn.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
                for (int i = 0; i < 600; ++i) {
                    if (c.every.count() == 0) {
                        conn.hold(60s);
                        break;
                    }
                    conn.send(std::string(40, 't'));
                    conn.hold(c.every);
                }
                return false;
            });
        test::TempDir dir{"vel-hard"};
        BatchOptions options;
        options.timeout =
            4000ms;  // a whole period must bring 2,000 bytes; the trickle brings 1,600
        std::optional<std::string> end = "not ended";
        const auto started = Clock::now();
        download_batch(
            1,
            [&](std::size_t) {
                return std::optional<BatchItem>(
                    BatchItem{server.url("/big"), dir / "big", std::string(64, '0'), 1000000, {}});
            },
            [&](std::size_t, std::optional<std::string> failure, std::exception_ptr) {
                end = std::move(failure);
            },
            options);
        EXPECT_LT(Clock::now() - started, 15s);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->ends_with("|server tidak menjawab")) << *end;
        texts.push_back(*end);
    }
    EXPECT_EQ(texts[0], texts[1]);
}

// libcurl sends a request again on a fresh connection when a kept one was reset before any
// answer: that is one of the file's tries, so a file meets as many with one transfer at a time
// as with many.
TEST(HardServers, ASilentResendCountsAsATry) {
    // Every connection answers its first request (f0 with the file, f1 with 503) and resets
    // on the next one.
    test::KeepAliveServer server(8, 10s,
                                 [](test::RawConnection& conn, const test::KeptRequest& req) {
                                     if (req.nth > 1) {
                                         conn.reset();
                                         return false;
                                     }
                                     if (file_index(req.path) == 0) return answer_file(conn, req);
                                     conn.send(test::http_reply(503, "busy"));
                                     return true;
                                 });
    test::TempDir dir{"vel-hard"};
    BatchOptions options;
    options.jobs = 1;
    options.retry = RetryPolicy{1, 10ms, 10ms, 60s};
    std::map<std::size_t, std::optional<std::string>> ends;
    download_batch(
        2,
        [&](std::size_t i) {
            const std::string name = "f" + std::to_string(i);
            return std::optional<BatchItem>(BatchItem{server.url("/" + name),
                                                      dir / name,
                                                      sha256_hex(body_of(i)),
                                                      static_cast<std::int64_t>(body_of(i).size()),
                                                      {}});
        },
        [&](std::size_t i, std::optional<std::string> failure, std::exception_ptr) {
            ends[i] = std::move(failure);
        },
        options);
    EXPECT_FALSE(ends.at(0));
    ASSERT_TRUE(ends.at(1));
    // f1: the request on f0's kept connection (reset) and its re-send (503): its two tries.
    EXPECT_EQ(server.requests(), 3u);
}

// The last try meets a reset on a kept connection: libcurl's re-send would be a try beyond the
// file's, which --jobs 1 (another order of fresh and kept connections) never gets. It is not
// sent. A redirect on the last try is no extra try.
TEST(HardServers, NoSilentResendBeyondTheLastTry) {
    std::atomic<int> fresh{0};
    // A fresh connection's first request: 503 the first time, the file after that; a kept
    // connection's next request: reset.
    test::KeepAliveServer server(8, 10s,
                                 [&](test::RawConnection& conn, const test::KeptRequest& req) {
                                     if (req.nth > 1) {
                                         conn.reset();
                                         return false;
                                     }
                                     if (fresh++ == 0) {
                                         conn.send(test::http_reply(503, "busy"));
                                         return true;
                                     }
                                     return answer_file(conn, req);
                                 });
    test::LoopbackServer redirecting;
    redirecting.redirect("/f0", server.url("/f0"));
    const struct {
        const char* name;
        std::string url;
        int retries;
        bool fails;
        std::size_t requests;  // to the keep-alive server
    } cases[] = {
        // 503 (try 1), reset on the kept connection (try 2): no third request, and the file
        // ends as its try before did.
        {"reset on the last try", server.url("/f0"), 1, true, 2},
        {"a redirect to the file, one try", redirecting.url("/f0"), 0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh = c.fails ? 0 : 1;
        const std::size_t before = server.requests();
        test::TempDir dir{"vel-hard"};
        BatchOptions options;
        options.jobs = 1;
        options.retry = RetryPolicy{c.retries, 10ms, 10ms, 60s};
        std::optional<std::string> end = "not ended";
        download_batch(
            1,
            [&](std::size_t) {
                return std::optional<BatchItem>(
                    BatchItem{c.url,
                              dir / "f0",
                              sha256_hex(body_of(0)),
                              static_cast<std::int64_t>(body_of(0).size()),
                              {}});
            },
            [&](std::size_t, std::optional<std::string> failure, std::exception_ptr) {
                end = std::move(failure);
            },
            options);
        EXPECT_EQ(end.has_value(), c.fails) << end.value_or("");
        if (c.fails && end) {
            EXPECT_NE(end->find("503"), std::string::npos) << *end;
        }
        EXPECT_EQ(server.requests() - before, c.requests);
        http_drop_connections();
    }
}

}  // namespace
}  // namespace vel
