// The window's news slides against a real loopback feed: which feed is read, loads that never
// block the window's thread, the frame, and which load decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QWidget>

#include "core/config/constants.hpp"
#include "slides/image_cache.hpp"
#include "support/loopback_server.hpp"
#include "ui/launcher_app.hpp"
#include "ui/slider.hpp"
#include "ui/slides_load.hpp"
#include "ui_support.hpp"
#include "vel/build_config.hpp"

namespace vel::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::LoopbackServer;

// Encodes into memory so the loopback server can serve the bytes without touching a file.
std::string encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes.toStdString();
}

std::string image_of(int w, int h, QColor colour, const char* format,
                     QImage::Format f = QImage::Format_RGB32) {
    QImage image(w, h, f);
    image.fill(colour);
    return encode(image, format);
}

// Lets a test hold answers back until it releases them (at most 5 s).
class Gate {
  public:
    // The wait gives up after 5 s even if open is never called, so a handler blocked here cannot
    // hang the server forever.
    void wait() {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate covers spurious wake-ups and an open() that happens before the wait
        // starts.
        cv_.wait_for(lock, 5s, [&] { return open_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

std::string feed_of(const std::vector<std::pair<std::string, std::string>>& titled_images) {
    // Builds {"slides": [{title, text, image}, …]}; each text is the title plus " text", which is
    // what the tests check against.
    Json items = Json::array();
    for (const auto& [title, image] : titled_images)
        items.push_back({{"title", title}, {"text", title + " text"}, {"image", image}});
    return Json{{"slides", items}}.dump();
}

// WindowFixture is a base class, so it has built the window before any member here; w can
// therefore bind to *app. server is declared before w and is running before any test body calls
// start.
struct Slides : ::testing::Test, test::WindowFixture {
    LoopbackServer server;
    LauncherApp& w = *app;

    Slides() {
        // Test images: one wider than the area, one portrait JPEG, one fully transparent PNG and
        // one WebP. Each is a single colour, so any crop shows that colour.
        server.serve("/img/wide.png", image_of(1200, 400, QColor(200, 40, 40), "png"), "image/png");
        server.serve("/img/tall.jpg", image_of(300, 900, QColor(40, 160, 40), "jpeg"),
                     "image/jpeg");
        server.serve("/img/clear.png",
                     image_of(400, 200, QColor(40, 40, 200, 0), "png", QImage::Format_ARGB32),
                     "image/png");
        server.serve("/img/anim.webp", image_of(845, 240, QColor(200, 200, 40), "webp"),
                     "image/webp");
        serve_feed(
            "/feed/three",
            {{"Wide", "/img/wide.png"}, {"Tall", "/img/tall.jpg"}, {"Clear", "/img/clear.png"}});
        serve_feed("/feed/two", {{"Web", "/img/anim.webp"}, {"Wide again", "/img/wide.png"}});
        serve_feed("/feed/one", {{"Only", "/img/wide.png"}});
        // Neither image path is served, so every image in this feed fails to download.
        serve_feed("/feed/broken", {{"Gone", "/img/missing.png"}, {"Gone too", "/img/nope.jpg"}});
    }

    void serve_feed(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& items) {
        std::vector<std::pair<std::string, std::string>> absolute;
        // Feeds carry absolute addresses, so each path is prefixed with the server's own URL.
        for (const auto& [title, image] : items) absolute.emplace_back(title, server.url(image));
        server.serve(path, feed_of(absolute), "application/json");
    }

    // A load of `feed` as the window starts one, on a loader thread.
    void start(const std::string& feed) {
        // The configured address takes precedence, as FeedAddressChoice shows, so the given feed
        // is the one read.
        w.cfg["slides_url"] = server.url(feed);
        // nullptr means no manifest is known.
        w.start_slides_load(nullptr);
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& s : w.slider->slides()) out.push_back(s.title);
        return out;
    }
};

TEST_F(Slides, SliderSpansTheCardAndStartsHidden) {
    w.show();
    test::settle();
    // The slider takes the card's size, its interval comes from the window's timings, and its
    // frame stays hidden until a load hands slides over.
    EXPECT_EQ(w.slider->size(), QSize(845, 240));
    EXPECT_EQ(w.slider->interval, w.timings.slide_interval);
    EXPECT_EQ(w.slider->parentWidget(), w.slide_wrap);
    EXPECT_TRUE(w.slide_wrap->isHidden());
}

TEST_F(Slides, FeedAddressChoice) {
    struct Case {
        const char* name;
        std::optional<Json> configured;  // nothing: the key is absent
        std::optional<Json> manifest;    // the manifest's "slides_url"; nothing: no manifest
        std::string expected;
    };
    // The case table pins the rules. A configured string is trimmed and wins. A configured string
    // of only blanks, or a configured number, gives "" and no slides. An empty string, null, false
    // or an empty object count as unset and fall through to the trimmed manifest address. Without
    // a manifest, or when its address is empty, the built-in address applies. A manifest value
    // that is not a string gives "".
    const std::string built_in = build::SLIDES_URL;
    const Case cases[] = {
        {"configuration first", Json(" https://cfg.example/feed "), Json("https://m.example/f"),
         "https://cfg.example/feed"},
        {"configured blanks: no slides", Json("  \t "), Json("https://m.example/f"), ""},
        {"manifest when not configured", Json(""), Json(" https://m.example/f\n"),
         "https://m.example/f"},
        {"not set counts as empty", Json(nullptr), Json("https://m.example/f"),
         "https://m.example/f"},
        {"false and zero too", Json(false), Json("https://m.example/f"), "https://m.example/f"},
        {"empty object too", Json::object(), Json("https://m.example/f"), "https://m.example/f"},
        {"built-in without manifest", std::nullopt, std::nullopt, built_in},
        {"built-in when the manifest names none", std::nullopt, Json(""), built_in},
        {"a configured number is no address", Json(5), Json("https://m.example/f"), ""},
        {"a manifest object is no address", std::nullopt, Json{{"u", "https://m.example/f"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is erased first so that each case starts with nothing configured.
        w.cfg.erase("slides_url");
        if (c.configured) w.cfg["slides_url"] = *c.configured;
        Json doc = {{"files", Json::array()}};
        if (c.manifest) doc["slides_url"] = *c.manifest;
        const Manifest manifest(std::move(doc));
        // The manifest is passed only for cases that define one; nullptr stands for having none.
        EXPECT_EQ(w._slides_url(c.manifest ? &manifest : nullptr), c.expected);
    }
}

TEST_F(Slides, ThreeSlidesLoadOffTheWindowThreadAndRevealTheFrame) {
    w.show();
    Gate gate;
    std::atomic<int> held{0};
    // The handler counts its request and then blocks until the gate opens, which holds the whole
    // load at its fourth image.
    server.on("/img/held.png", [&](const httplib::Request&, httplib::Response& res) {
        ++held;
        gate.wait();
        res.set_content(image_of(900, 300, Qt::white, "png"), "image/png");
    });
    serve_feed("/feed/held", {{"Wide", "/img/wide.png"},
                              {"Tall", "/img/tall.jpg"},
                              {"Clear", "/img/clear.png"},
                              {"Held", "/img/held.png"}});
    const auto started = std::chrono::steady_clock::now();
    start("/feed/held");
    // start returns within a second although the load cannot finish before the gate opens, so the
    // load runs on another thread.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The window's thread keeps running its events while the loader waits on the server.
    ASSERT_TRUE(test::wait_for([&] { return held.load() == 1; }));
    EXPECT_TRUE(w.slide_wrap->isHidden());
    EXPECT_TRUE(w.slider->slides().empty());
    gate.open();

    // The four slides arrive together once the held image is answered; none are shown piecemeal.
    ASSERT_TRUE(test::wait_for([&] { return w.slider->slides().size() == 4; }));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Wide", "Tall", "Clear", "Held"}));
    EXPECT_FALSE(w.slide_wrap->isHidden());
    EXPECT_TRUE(w.slider->rotating());
    for (const auto& s : w.slider->slides()) {
        EXPECT_EQ(s.image.size(), QSize(845, 240));
        EXPECT_FALSE(s.image.hasAlphaChannel());
    }
    // The transparent PNG was blue with alpha 0. Its pixel reads opaque blue, so the alpha was
    // dropped rather than blended.
    EXPECT_EQ(w.slider->slides()[2].image.pixelColor(400, 100), QColor(40, 40, 200));
    EXPECT_EQ(w.slider->slides()[0].text, "Wide text");
    int files = 0;
    // One cached file per image, and no partly written ".part" file is left once the load is done.
    for (const auto& e : std::filesystem::directory_iterator(w.game_dir / ".vel_slides")) {
        EXPECT_NE(e.path().extension(), ".part");
        ++files;
    }
    EXPECT_EQ(files, 4);

    // Switching views never hides the frame again.
    w._show_log();
    w._show_news();
    EXPECT_FALSE(w.slide_wrap->isHidden());
}

TEST_F(Slides, OneUsableSlideShowsWithoutDotsOrRotation) {
    // This test never calls show(), yet the frame is revealed once slides arrive.
    start("/feed/one");
    ASSERT_TRUE(test::wait_for([&] { return !w.slide_wrap->isHidden(); }));
    EXPECT_EQ(titles(), std::vector<std::string>{"Only"});
    EXPECT_TRUE(w.slider->_dots().empty());
    EXPECT_FALSE(w.slider->rotating());
}

TEST_F(Slides, NothingToShowKeepsTheFrameHidden) {
    // "[]" is not an object with a "slides" list, so this feed yields no slides.
    server.serve("/feed/empty", "[]", "application/json");
    for (const char* feed : {"/feed/empty", "/feed/broken", "/feed/missing"}) {
        SCOPED_TRACE(feed);
        w.cfg["slides_url"] = server.url(feed);
        // Runs a load synchronously on the test thread; the returned count is the number of slides
        // handed over, here 0.
        EXPECT_EQ(LauncherApp::_load_slides(w._slides_load(nullptr)), 0u);
        // Lets any queued hand-over reach the window before the checks.
        test::settle();
        EXPECT_TRUE(w.slide_wrap->isHidden());
        EXPECT_TRUE(w.slider->slides().empty());
    }
}

TEST_F(Slides, LaterLoadsReplaceButFailingOnesKeepTheSlides) {
    start("/feed/three");
    ASSERT_TRUE(test::wait_for([&] { return w.slider->slides().size() == 3; }));
    // The index is moved to 2 so a failing load can be seen not to reset it.
    w.slider->show(2);

    // A feed whose every image fails, an unreachable feed, an empty feed: nothing changes.
    server.serve("/feed/empty", "[]", "application/json");
    for (const char* feed : {"/feed/broken", "/feed/missing", "/feed/empty"}) {
        SCOPED_TRACE(feed);
        w.cfg["slides_url"] = server.url(feed);
        EXPECT_EQ(LauncherApp::_load_slides(w._slides_load(nullptr)), 0u);
        test::settle();
        EXPECT_EQ(titles(), (std::vector<std::string>{"Wide", "Tall", "Clear"}));
        EXPECT_EQ(w.slider->index(), 2u);
        EXPECT_TRUE(w.slider->rotating());
    }

    // A load that does produce slides replaces the old ones whole and starts again from the first.
    start("/feed/two");
    ASSERT_TRUE(test::wait_for([&] { return w.slider->slides().size() == 2; }));
    EXPECT_EQ(titles(), (std::vector<std::string>{"Web", "Wide again"}));
    EXPECT_EQ(w.slider->index(), 0u);
}

TEST_F(Slides, TheLastHandOverDecides) {
    Gate gate;
    server.on("/feed/slow", [&](const httplib::Request&, httplib::Response& res) {
        // The feed itself is held, so this load cannot finish before the gate opens.
        gate.wait();
        res.set_content(feed_of({{"Slow", server.url("/img/wide.png")}}), "application/json");
    });
    start("/feed/slow");
    // The second load starts after the held one and finishes first.
    start("/feed/two");
    ASSERT_TRUE(test::wait_for([&] { return w.slider->slides().size() == 2; }));
    gate.open();
    // The first load finishes after the second: its slides replace those of the second.
    ASSERT_TRUE(test::wait_for([&] { return titles() == std::vector<std::string>{"Slow"}; }));
}

TEST_F(Slides, ManifestFeedCountsWhenNoneIsConfigured) {
    // An empty configured string counts as unset, so the manifest's feed is read.
    w.cfg["slides_url"] = "";
    const Manifest manifest =
        Json{{"files", Json::array()}, {"slides_url", server.url("/feed/one")}};
    w.start_slides_load(&manifest);
    ASSERT_TRUE(test::wait_for([&] { return titles() == std::vector<std::string>{"Only"}; }));
}

TEST_F(Slides, FirstLoadStartsByItselfAfterConstruction) {
    test::write_file(home / std::string(CONFIG_NAME),
                     Json{{"slides_url", server.url("/feed/three")}}.dump());
    auto options = test::quiet_options(home.path(), boxes);
    // quiet_options puts the first load an hour away; 10 ms lets the timer set up at construction
    // fire during the test.
    options.timings.first_slides = 10ms;
    LauncherApp own(options);
    ASSERT_TRUE(test::wait_for([&] { return own.slider->slides().size() == 3; }));
    EXPECT_FALSE(own.slide_wrap->isHidden());
}

// A feed that names new pictures on every load (a fresh address each time) leaves only the
// current pictures in the game folder, not one more set per window start.
TEST_F(Slides, TheCacheKeepsOnlyWhatTheSettledFeedNames) {
    const fs::path cache_dir = home / std::string(SLIDE_DIR);
    // A file the loads never wrote, used to check that only slide images are ever removed.
    test::write_file(cache_dir / "notes.txt", "the player's");
    for (int load = 0; load < 3; ++load) {
        const std::string v = "?v=" + std::to_string(load);
        // Each load names the same pictures under a new query string, so each gets a new cache
        // name and the older ones become stale.
        serve_feed("/feed/fresh", {{"A", "/img/wide.png" + v}, {"B", "/img/tall.jpg" + v}});
        w.cfg["slides_url"] = server.url("/feed/fresh");
        // With a configured feed the load prunes, so by the third load only the v=2 images are
        // left beside notes.txt.
        EXPECT_EQ(LauncherApp::_load_slides(w._slides_load(nullptr)), 2u);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache_dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {slide_image_name(server.url("/img/wide.png?v=2")),
                                         slide_image_name(server.url("/img/tall.jpg?v=2")),
                                         "notes.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);

    // Before the first manifest the feed may still change (the built-in one, then the
    // manifest's): such a load removes nothing. With a manifest, or a configured feed, the
    // choice is settled.
    w.cfg["slides_url"] = "";
    // No configured address and no manifest: the address may still change, so prune is false.
    EXPECT_FALSE(w._slides_load(nullptr).prune);
    const Manifest manifest =
        Json{{"files", Json::array()}, {"slides_url", server.url("/feed/one")}};
    EXPECT_TRUE(w._slides_load(&manifest).prune);
    w.cfg["slides_url"] = server.url("/feed/one");
    EXPECT_TRUE(w._slides_load(nullptr).prune);
}

TEST_F(Slides, HandOverAfterTheWindowIsGoneIsDropped) {
    w.cfg["slides_url"] = server.url("/feed/one");
    // The load description is taken while the window still exists.
    const SlidesLoad load = w._slides_load(nullptr);
    app.reset();
    // Once the window is destroyed, the load hands nothing over and reports 0; settle then runs
    // any queued events against the destroyed window.
    EXPECT_EQ(LauncherApp::_load_slides(load), 0u);
    test::settle();
}

}  // namespace
}  // namespace vel::ui
