// The HTTP client against real servers on 127.0.0.1: failure kinds, reason phrases, redirects,
// and the streaming contract (stopping, exceptions, empty bodies).
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

using test::LoopbackServer;
using test::RawConnection;
using test::RawServer;

// The failure http_get raises for `url`; fails the test when none is raised.
HttpError failure_of(const std::string& url,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(1000)) {
    // Only HttpError is caught here; any other exception leaves the helper and fails the test on
    // its own.
    try {
        http_get(url, timeout);
    } catch (const HttpError& e) {
        return e;
    }
    // Reached only when http_get returned normally. ADD_FAILURE records a failure without
    // stopping, so a placeholder Broken error is still returned for the caller's checks to compare
    // against.
    ADD_FAILURE() << "no failure for " << url;
    return HttpError(HttpError::Kind::Broken, "none");
}

TEST(HttpGet, ReadsWholeBodyAndTrimsAddress) {
    LoopbackServer server;
    const std::string body = test::make_bytes(2 * 1024 * 1024 + 3, 7);
    server.serve("/a b", body);
    // The route is registered with a space but requested as "%20". The tab, space, CR and LF
    // around the address must be stripped for the 2 MiB + 3 byte body to come back byte for byte.
    EXPECT_EQ(http_get("\t " + server.url("/a%20b") + " \r\n"), body);
}

TEST(HttpGet, StatusFailureCarriesCodeAndReason) {
    LoopbackServer server;
    server.status("/missing", 404);
    const HttpError e = failure_of(server.url("/missing"));
    EXPECT_EQ(e.kind, HttpError::Kind::Status);
    EXPECT_EQ(e.status, 404);
    EXPECT_EQ(e.reason, "Not Found");
    // what() joins the fixed message, the code and the reason into one line.
    EXPECT_STREQ(e.what(), "HTTP Error 404: Not Found");
}

TEST(HttpGet, ReasonPhraseIsTheFinalResponses) {
    // Both requests are read on the one connection the handler was given, so the 302 must be
    // followed on that same connection.
    RawServer server([](RawConnection& c) {
        c.read_request();
        c.send("HTTP/1.1 302 Moved Elsewhere\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
        c.read_request();
        c.send("HTTP/1.1 418 I Am A Teapot Today\r\nContent-Length: 3\r\n\r\nabc");
    });
    const HttpError e = failure_of(server.url("/first"));
    EXPECT_EQ(e.kind, HttpError::Kind::Status);
    EXPECT_EQ(e.status, 418);
    // The reason comes from the final 418 status line, with its spaces, not from the 302 before
    // it.
    EXPECT_EQ(e.reason, "I Am A Teapot Today");
}

TEST(HttpGet, MoreThanTenRedirectsFailWithLastRedirectStatus) {
    LoopbackServer server;
    server.redirect("/loop", "/loop", 307);
    const HttpError e = failure_of(server.url("/loop"));
    EXPECT_EQ(e.kind, HttpError::Kind::Status);
    EXPECT_EQ(e.status, 307);
    EXPECT_EQ(e.reason, "Temporary Redirect");
    // 11 hits: the first request plus ten followed redirects. The eleventh 307 is not followed and
    // becomes the Status failure.
    EXPECT_EQ(server.hits("/loop"), 11u);
}

TEST(HttpGet, FailureKindsBeforeAndAfterTheRequest) {
    {
        RawServer server([](RawConnection& c) {
            // The request is read and then left unanswered for 5 s. Against the 1000 ms default
            // this is a ResponseTimeout, because the request had already been sent.
            c.read_request();
            c.hold(std::chrono::seconds(5));
        });
        EXPECT_EQ(failure_of(server.url()).kind, HttpError::Kind::ResponseTimeout);
    }
    {
        // The handler closes after reading the request without answering; this counts as Broken,
        // not as a failure before the response.
        RawServer server([](RawConnection& c) { c.read_request(); });
        EXPECT_EQ(failure_of(server.url()).kind, HttpError::Kind::Broken);
    }
    {
        RawServer server([](RawConnection& c) {
            c.hold(std::chrono::milliseconds(50));
            // Plain text in answer to a TLS handshake fails before any response, with cause Tls
            // and a non-empty reason.
            c.send("garbage garbage garbage\r\n\r\n");
        });
        // A generous time-out: loading the trusted roots may be slow on a busy machine.
        const HttpError e = failure_of(server.https_url(), std::chrono::seconds(10));
        EXPECT_EQ(e.kind, HttpError::Kind::BeforeResponse);
        EXPECT_EQ(e.cause, HttpError::Cause::Tls);
        EXPECT_FALSE(e.reason.empty());
    }
    {
        // Nothing listens on port 1 of the loopback address.
        const HttpError e = failure_of("http://127.0.0.1:1/");
        EXPECT_EQ(e.kind, HttpError::Kind::BeforeResponse);
        EXPECT_EQ(e.cause, HttpError::Cause::Other);
        // For a failure before the response with cause Other, the reason is the same text as
        // what().
        EXPECT_EQ(e.reason, e.what());
    }
    // Addresses curl must not use at all.
    EXPECT_EQ(failure_of("file:///etc/hostname").kind, HttpError::Kind::Broken);
    // Both a file address and an empty address end as Broken, not as a failure before the
    // response.
    EXPECT_EQ(failure_of("").kind, HttpError::Kind::Broken);
}

TEST(HttpGet, BodyLongerThanTheLimitStopsThere) {
    // An endless body (chunked, no length) ends at the limit instead of filling memory.
    RawServer server([](RawConnection& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
        for (int i = 0; i < 2000; ++i) c.send(chunk);  // 128 MiB unless stopped
    });
    try {
        // The third argument caps the body at 1000000 bytes. Going past it raises Broken with the
        // limit named in the message.
        http_get(server.url(), std::chrono::seconds(10), 1000000);
        ADD_FAILURE() << "no failure";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind, HttpError::Kind::Broken);
        EXPECT_NE(std::string(e.what()).find("1000000"), std::string::npos) << e.what();
    }
    LoopbackServer exact;
    exact.serve("/m", std::string(1000, 'm'));
    // A body of exactly 1000 bytes under a limit of 1000 is accepted, so the limit itself is
    // allowed.
    EXPECT_EQ(http_get(exact.url("/m"), std::chrono::seconds(10), 1000).size(), 1000u);
}

TEST(HttpGet, ADrippingBodyIsStalled) {
    RawServer server([](RawConnection& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        for (int i = 0; i < 50; ++i) {
            c.send("{ ");
            // Two bytes arrive every 100 ms, yet the transfer must still end as ResponseTimeout
            // within 4 s. Bytes that keep trickling in therefore do not keep a transfer alive.
            c.hold(std::chrono::milliseconds(100));
        }
    });
    const auto started = std::chrono::steady_clock::now();
    const HttpError e = failure_of(server.url());  // one second per wait
    EXPECT_EQ(e.kind, HttpError::Kind::ResponseTimeout) << e.what();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

// Retry-After in both of its forms; anything else is no wait asked for.
TEST(RetryAfter, SecondsAndHttpDates) {
    const auto now = std::chrono::system_clock::from_time_t(1781604000);  // 2026-06-16 10:00 UTC
    struct Case {
        const char* value;
        std::optional<long> seconds;
    };
    // An overlong number is capped at 999999999 and a date already past gives 0. Negative,
    // non-numeric or empty values give no wait.
    const Case cases[] = {
        {"120", 120},
        {"0", 0},
        {"99999999999", 999999999},
        {"Tue, 16 Jun 2026 11:00:00 GMT", 3600},
        {"Tuesday, 16-Jun-26 10:01:00 GMT", 60},
        {"Tue Jun 16 10:00:30 2026", 30},
        {"Mon, 15 Jun 2026 10:00:00 GMT", 0},  // already past
        {"-5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto got = retry_after_value(c.value, now);
        // ASSERT ends the whole test at the first row whose presence differs, so *c.seconds is
        // never read when it is empty.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            EXPECT_EQ(got->count(), *c.seconds);
        }
    }
}

TEST(HttpGet, SelfSignedCertificateIsRefused) {
    test::TlsServer server;
    // The test is skipped when the helper could not make its certificate.
    if (!server.available()) GTEST_SKIP() << "openssl could not make a certificate";
    server.serve("/x", "x");
    // The refusal comes within the handshake; a loaded machine with sanitizers can take more
    // than the usual second for the handshake itself, which would read as a time-out.
    const HttpError e = failure_of(server.url("/x"), std::chrono::seconds(10));
    EXPECT_EQ(e.kind, HttpError::Kind::BeforeResponse);
    EXPECT_EQ(e.cause, HttpError::Cause::Tls);
    // The reason must name "certificate", the word that friendly_net_error maps to the HTTPS
    // sentence.
    EXPECT_NE(e.reason.find("certificate"), std::string::npos) << e.reason;
}

TEST(HttpStream, ResponseComesFirstThenPiecesAlsoForEmptyBody) {
    LoopbackServer server;
    server.serve("/empty", "");
    server.serve("/data", test::make_bytes(1500000, 8));
    // An empty body and a 1500000-byte body are both checked: on_response must fire exactly once
    // and before any piece, even when no piece comes.
    for (const char* path : {"/empty", "/data"}) {
        SCOPED_TRACE(path);
        int responses = 0;
        std::size_t bytes = 0;
        bool piece_before_response = false;
        StreamCallbacks cb;
        cb.on_response = [&] {
            ++responses;
            return true;
        };
        cb.on_piece = [&](std::string_view piece) {
            if (responses == 0) piece_before_response = true;
            bytes += piece.size();
            return true;
        };
        EXPECT_TRUE(http_stream(server.url(path), cb));
        EXPECT_EQ(responses, 1);
        EXPECT_FALSE(piece_before_response);
        EXPECT_EQ(bytes, std::string_view(path) == "/empty" ? 0u : 1500000u);
    }
}

TEST(HttpStream, NoResponseCallbackForAFailureStatus) {
    LoopbackServer server;
    server.on("/err", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("error page", "text/plain");
    });
    bool called = false;
    StreamCallbacks cb;
    // The assignment inside the return lets each callback record the call and still return true. A
    // 500 must raise before either callback runs.
    cb.on_response = [&] { return called = true; };
    cb.on_piece = [&](std::string_view) { return called = true; };
    EXPECT_THROW(http_stream(server.url("/err"), cb), HttpError);
    EXPECT_FALSE(called);
}

TEST(HttpStream, CallbackStopsWithoutRaisingAndExceptionsPassThrough) {
    LoopbackServer server;
    server.serve("/data", test::make_bytes(3000000, 9));
    StreamCallbacks stop_at_response;
    stop_at_response.on_response = [] { return false; };
    // Returning false from on_response ends the stream with a false result instead of an
    // exception.
    EXPECT_FALSE(http_stream(server.url("/data"), stop_at_response));

    StreamCallbacks stop_at_piece;
    stop_at_piece.on_piece = [](std::string_view) { return false; };
    EXPECT_FALSE(http_stream(server.url("/data"), stop_at_piece));

    StreamCallbacks throwing;
    throwing.on_piece = [](std::string_view) -> bool { throw std::logic_error("from callback"); };
    // An exception thrown inside a callback reaches the caller as itself, not wrapped in an
    // HttpError.
    EXPECT_THROW(http_stream(server.url("/data"), throwing), std::logic_error);

    // The thread's handle is still good afterwards.
    EXPECT_EQ(http_get(server.url("/data")).size(), 3000000u);
}

}  // namespace
}  // namespace vel
