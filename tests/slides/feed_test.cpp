/*
 * Drives fetch_slides against a loopback HTTP server with a table of feed bodies and statuses,
 * comparing only the title, text and image of each result through the Slide copy. Each table case
 * registers its body or status at one path and fetches it through a server shared by all cases.
 * Separate tests check the User-Agent header that fetch_slides sends. They also check that
 * unusable addresses, a refusing port and a stalled body each give an empty list, the last within
 * a bounded time.
 */
#include "slides/feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "support/loopback_server.hpp"

namespace vel {
namespace {

using test::LoopbackServer;
using test::RawConnection;
using test::RawServer;
using test::RefusingPort;

// Comparable copy of a record's three strings, so whole result lists can be checked with one
// EXPECT_EQ.
struct Slide {
    std::string title, text, image;
    bool operator==(const Slide&) const = default;
};

// Keeps record order, so each expected list also checks that slides come out in feed order.
std::vector<Slide> plain(const std::vector<SlideRecord>& records) {
    std::vector<Slide> out;
    for (const auto& r : records) out.push_back({r.title, r.text, r.image});
    return out;
}

std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Splices raw text without JSON escaping, so callers pass only titles and images that need none;
// item("A", "") gives {"title":"A","image":""}.
std::string item(const std::string& title, const std::string& image) {
    return R"({"title":")" + title + R"(","image":")" + image + R"("})";
}

// The second item has no text and an extra key: expected back as empty text, with the extra key
// ignored.
const std::string TWO_ITEMS = R"([{"title":"Event","text":"Double EXP","image":"http://h/a.png"},)"
                              R"({"title":"Patch","image":"https://h/b.jpg","other":1}])";
const std::vector<Slide> TWO_SLIDES = {{"Event", "Double EXP", "http://h/a.png"},
                                       {"Patch", "", "https://h/b.jpg"}};

// A status other than 200 makes the test answer through server.status instead of serve.
struct FeedCase {
    const char* name;
    std::string body;
    std::vector<Slide> expected;
    int status = 200;
};

// The accented letter e: two bytes in UTF-8, one character.
const std::string E_ACUTE = "\xC3\xA9";

// The first list has 12 items with empty images followed by 8 good ones, and yields nothing. Only
// the first 12 items are looked at, so the good ones are never reached.
std::vector<FeedCase> feed_cases() {
    std::string first_twelve_bad = "[";
    for (int i = 0; i < 12; ++i) first_twelve_bad += item("bad" + std::to_string(i), "") + ",";
    for (int i = 0; i < 8; ++i)
        first_twelve_bad += item("good" + std::to_string(i), "http://h/g.png") + ",";
    // Overwrites the last trailing comma; at least one item must have been appended, or this would
    // replace the opening bracket.
    first_twelve_bad.back() = ']';

    // Thirteen valid items with titles 0 to 12; only 0 to 11 are expected back.
    std::string thirteen = "[";
    std::vector<Slide> twelve;
    for (int i = 0; i < 13; ++i) {
        thirteen += item(std::to_string(i), "http://h/" + std::to_string(i) + ".png") + ",";
        if (i < 12)
            twelve.push_back({std::to_string(i), "", "http://h/" + std::to_string(i) + ".png"});
    }
    thirteen.back() = ']';

    // The title and text lengths are just past the cuts of 120 and 240. The accented title is 130
    // characters but 260 bytes; its expected 120 characters (240 bytes) show that the cut counts
    // characters, not bytes.
    const std::string long_title = repeat("t", 130);
    const std::string accented = repeat(E_ACUTE, 130);
    const std::string long_text = repeat("x", 250);

    // In the table, non-string titles and texts follow a pattern. 5 and true come back as their
    // JSON text and an array as compact JSON, while 0, null and false give empty strings. Padding
    // with spaces makes a body exactly SLIDES_FEED_MAX_BYTES long, which is still read; one byte
    // more gives nothing.
    return {
        {"bare array", TWO_ITEMS, TWO_SLIDES},
        {"array under slides", R"({"slides":)" + TWO_ITEMS + R"(,"version":2})", TWO_SLIDES},
        {"slides is an object", R"({"slides":{"a":)" + item("A", "http://h/a.png") + "}}", {}},
        {"object without slides", R"({"items":)" + TWO_ITEMS + "}", {}},
        {"a string", R"("http://h/a.png")", {}},
        {"a number", "12", {}},
        {"first 12 items lack images", first_twelve_bad, {}},
        {"only 12 items are looked at", thirteen, twelve},
        {"items that are not objects still count",
         R"([1, "x", null, [], )" + item("ok", "http://h/ok.gif") + "]",
         {{"ok", "", "http://h/ok.gif"}}},
        {"blanks around the address",
         R"([{"image":" \t http://h/a.png \n\u00a0"}])",
         {{"", "", "http://h/a.png"}}},
        {"unusable image addresses",
         R"([{"image":"ftp://h/a.png"},{"image":"file:///etc/a.png"},{"image":"/img/a.png"},)"
         R"({"image":"h/a.png"},{"image":5},{"image":["http://h/a.png"]},)"
         R"({"image":{"u":"http://h/a.png"}},{"image":"http:/h/a.png"},{"title":"none"},)"
         R"({"image":"HTTPS://h/ok.png"}])",
         {{"", "", "HTTPS://h/ok.png"}}},
        {"titles and texts cut by characters",
         R"([{"title":")" + long_title + R"(","text":")" + long_text +
             R"(","image":"http://h/1.png"},{"title":")" + accented +
             R"(","text":"  kept as is  ","image":"http://h/2.png"}])",
         {{repeat("t", 120), repeat("x", 240), "http://h/1.png"},
          {repeat(E_ACUTE, 120), "  kept as is  ", "http://h/2.png"}}},
        {"titles and texts of other types",
         R"([{"title":5,"text":0,"image":"http://h/1.png"},)"
         R"({"title":null,"text":false,"image":"http://h/2.png"},)"
         R"({"title":true,"text":[1,"a"],"image":"http://h/3.png"}])",
         {{"5", "", "http://h/1.png"},
          {"", "", "http://h/2.png"},
          {"true", "[1,\"a\"]", "http://h/3.png"}}},
        {"byte-order mark", "\xEF\xBB\xBF" + TWO_ITEMS, {}},
        {"not UTF-8", "[{\"title\":\"\xff\",\"image\":\"http://h/a.png\"}]", {}},
        {"HTML", "<!doctype html><html><body>Login</body></html>", {}},
        {"not found", TWO_ITEMS, {}, 404},
        {"server failure", TWO_ITEMS, {}, 500},
        {"empty body", "", {}},
        {"feed as large as the cap",
         TWO_ITEMS + std::string(SLIDES_FEED_MAX_BYTES - TWO_ITEMS.size(), ' '), TWO_SLIDES},
        {"feed over the cap",
         TWO_ITEMS + std::string(SLIDES_FEED_MAX_BYTES + 1 - TWO_ITEMS.size(), ' '),
         {}},
    };
}

// Every case uses the same path on one server, registered again before each fetch.
TEST(FetchSlides, FeedShapesItemsAndFailures) {
    LoopbackServer server;
    for (const auto& c : feed_cases()) {
        SCOPED_TRACE(c.name);
        if (c.status == 200)
            server.serve("/launcher/slides", c.body, "application/json");
        else
            server.status("/launcher/slides", c.status, c.body);
        // Only the URL is passed here, so the default time-out and size cap apply.
        EXPECT_EQ(plain(fetch_slides(server.url("/launcher/slides"))), c.expected);
    }
}

// The expected slides keep their text unchanged; only the image addresses are trimmed elsewhere.
TEST(FetchSlides, SendsUserAgentAndTrimsNothingButTheImage) {
    LoopbackServer server;
    server.serve("/feed", TWO_ITEMS, "application/json");
    EXPECT_EQ(plain(fetch_slides(server.url("/feed"))), TWO_SLIDES);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The header must equal the launcher's USER_AGENT constant exactly.
    EXPECT_EQ(seen[0].headers.find("User-Agent")->second, std::string(USER_AGENT));
}

TEST(FetchSlides, UnusableAddressOrServerGivesNothing) {
    LoopbackServer server;
    server.serve("/feed", TWO_ITEMS, "application/json");
    RefusingPort refusing;
    // This server promises 1000 bytes, sends two, then keeps the connection silent for 5 seconds.
    RawServer stalling([](RawConnection& c) {
        c.read_request();
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n[{");
        c.hold(std::chrono::seconds(5));
    });
    const std::string feed_path = server.url("/feed").substr(std::string("http").size());
    const std::vector<std::string> unusable = {
        "ftp" + feed_path, "file:///etc/passwd", "/feed", "",
        "http://127.0.0.1:" + std::to_string(refusing.port()) + "/feed"};
    for (const std::string& url : unusable) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(fetch_slides(url).empty());
    }
    // A zero count shows the ftp address was rejected before any connection reached the server.
    EXPECT_EQ(server.requests(), 0u);

    // The time-out bounds each wait for data: a stalled body ends the fetch long before the
    // server would give up.
    const auto started = std::chrono::steady_clock::now();
    // A 300 ms wait limit; the 4-second bound below stays under the server's 5-second hold.
    EXPECT_TRUE(fetch_slides(stalling.url("/feed"), std::chrono::milliseconds(300)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
}  // namespace vel
