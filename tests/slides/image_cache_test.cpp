/*
 * Tests the slide image cache in four parts. slide_image_name maps an address to a file name, and
 * has_image_signature decides which leading bytes count as an image. cache_slide_image downloads,
 * checks, stores and reuses images in a cache folder, and prune_slide_cache removes images the
 * feed has dropped. Each cache test uses a fresh TempDir as the game folder, with .vel_slides
 * beneath it, and serves bodies from a loopback or raw server. Results are checked both through
 * the returned path and by listing the folder, so leftover temporary or extra files fail a test.
 */
#include "slides/image_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::RawConnection;
using test::RawServer;
using test::TempDir;

// The standard eight-byte PNG file signature.
const std::string PNG_SIGNATURE = "\x89PNG\r\n\x1a\n";

// Bytes that start like a PNG file, `size` long in all.
std::string png_like(std::size_t size) {
    // A size under eight bytes would cut the signature itself, since resize also shrinks.
    std::string out = PNG_SIGNATURE;
    out.resize(size, 'p');
    return out;
}

// Every name in the folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    // The error_code overload makes a missing folder list as empty instead of throwing; several
    // tests list folders that are never created.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A name is 40 hex digits of digest followed by an extension. PIC.JPG keeps a lowercased .jpg even
// with a query, while an unlisted .svg or a bare ".png" segment falls back to .img.
TEST(SlideImageName, DigestOfWholeAddressAndExtensionOfItsPath) {
    struct Case {
        const char* url;
        const char* name;
    };
    const Case cases[] = {
        {"https://cdn.example/news/PIC.JPG?v=3", "455993d7bbcbb5a1959079363b2b63e08eecb276.jpg"},
        {"https://cdn.example/news/banner", "39c88e5433c545de99aeb4bf100026ea884b8095.img"},
        {"https://cdn.example/news/logo.svg", "ed9f89917c1c7aa84a79edd69f19ad10ec472517.img"},
        {"https://cdn.example/.png", "45083281de3726175b34817bb5e02fd6328e38f4.img"},
    };
    for (const auto& c : cases) EXPECT_EQ(slide_image_name(c.url), c.name) << c.url;
}

// The extension comes only from the last path segment, after the query, fragment and ;parameters
// are cut, and only png, gif, jpg, jpeg and webp are kept. Anything else, a trailing slash,
// percent escapes, a host-only address or a segment that is only a dot-extension gives .img. For
// example, "a.png?x=b.gif" gives .png because the query is gone before the last dot is sought.
TEST(SlideImageName, ExtensionRule) {
    struct Case {
        const char* url;
        const char* ext;
    };
    const Case cases[] = {
        {"http://h/a.png", ".png"},
        {"http://h/a.GIF", ".gif"},
        {"http://h/a.Jpeg", ".jpeg"},
        {"http://h/a.webp", ".webp"},
        {"http://h/a.png#top", ".png"},
        {"http://h/a.png;v=2", ".png"},
        {"http://h/a.png?x=b.gif", ".png"},
        {"http://h/a.tar.gif", ".gif"},
        {"http://h/a..png", ".png"},
        {"http://h/dir.png/", ".img"},
        {"http://h/dir.png/pic", ".img"},
        {"http://h/a;x.png/b", ".img"},
        {"http://h/a%2Epng", ".img"},
        {"http://h/a.png%20", ".img"},
        {"http://h", ".img"},
        {"http://h?f=a.png", ".img"},
        {"http://h/.gif", ".img"},
        {"http://h.png", ".img"},
        {"http://h/a.bmp", ".img"},
    };
    for (const auto& c : cases) {
        const std::string name = slide_image_name(c.url);
        // Skips the 40-character digest to compare only the extension.
        EXPECT_EQ(name.substr(40), c.ext) << c.url;
    }
}

// A JPEG needs its first three bytes; the two-byte start fails. RIFF counts only with WEBP at
// bytes 8 to 11, so a WAVE header fails, and seven of PNG's eight bytes fail too.
TEST(SlideImageSignature, ImageFormatsOnly) {
    EXPECT_TRUE(has_image_signature(PNG_SIGNATURE));
    EXPECT_TRUE(has_image_signature("GIF87a..."));
    EXPECT_TRUE(has_image_signature("GIF89a..."));
    EXPECT_TRUE(has_image_signature("\xff\xd8\xff\xe0"));
    // The explicit length keeps the embedded zero bytes; built from the pointer alone, the string
    // would stop at the first zero.
    EXPECT_TRUE(has_image_signature(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)));
    for (const std::string& bad :
         {std::string(), PNG_SIGNATURE.substr(0, 7), std::string("GIF88a"),
          std::string("RIFF\x10\0\0\0WAVE", 12), std::string("<!doctype html>"),
          std::string("\xef\xbb\xbf<html>"), std::string("\xff\xd8")})
        EXPECT_FALSE(has_image_signature(bad)) << bad;
}

// `cached` says whether a stored file is expected; `status` other than 200 serves the body as an
// error.
struct BodyCase {
    const char* name;
    std::string body;
    bool cached;
    int status = 200;
};

TEST(CacheSlideImage, OnlyWholeImagesWithinTheLimitAreKept) {
    // A body exactly SLIDE_IMAGE_MAX_BYTES long is kept and one byte more is refused. Bodies
    // without an image signature are refused, even when served as success.
    const BodyCase cases[] = {
        {"exactly 4 MiB", png_like(SLIDE_IMAGE_MAX_BYTES), true},
        {"one byte more", png_like(SLIDE_IMAGE_MAX_BYTES + 1), false},
        {"empty body", "", false},
        {"HTML served as a success", "<!doctype html><title>Wi-Fi login</title>", false},
        {"short text", "ok", false},
        {"not found", png_like(100), false, 404},
        {"GIF", "GIF89a" + std::string(50, 'g'), true},
        {"JPEG", "\xff\xd8\xff\xe0" + std::string(50, 'j'), true},
        {"WebP", std::string("RIFF\x40\0\0\0WEBPVP8L", 16) + std::string(50, 'w'), true},
    };
    LoopbackServer server;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir game("vel-slides-cache");
        const fs::path cache_dir = game / ".vel_slides";
        // A distinct path per case gives each case its own address and thus its own file name.
        const std::string path = "/img/" + std::to_string(n++) + ".png";
        const std::string url = server.url(path);
        if (c.status == 200)
            server.serve(path, c.body, "image/png");
        else
            server.status(path, c.status, c.body);

        auto got = cache_slide_image(url, cache_dir);
        if (c.cached) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, cache_dir / slide_image_name(url));
            EXPECT_EQ(test::read_file(*got), c.body);
            // Exactly one file remains: no temporary file outlives a successful download.
            EXPECT_EQ(names_in(cache_dir), std::vector<std::string>{slide_image_name(url)});
        } else {
            EXPECT_FALSE(got);
            // A refused image leaves the folder empty, or not created at all.
            EXPECT_EQ(names_in(cache_dir), std::vector<std::string>{});
        }
    }
}

TEST(CacheSlideImage, UpperCaseExtensionWithQuerySendsUserAgent) {
    LoopbackServer server;
    server.serve("/news/PIC.JPG", "\xff\xd8\xff\xdb" + std::string(10, 'j'), "image/jpeg");
    TempDir game("vel-slides-jpg");
    const std::string url = server.url("/news/PIC.JPG?v=3");
    auto got = cache_slide_image(url, game / ".vel_slides");
    ASSERT_TRUE(got);
    const std::string name = got->filename().string();
    // 44 characters: 40 hex digits and ".jpg"; the first non-hex character is the dot at index 40.
    EXPECT_EQ(name.size(), 44u);
    EXPECT_EQ(name.substr(40), ".jpg");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 40u);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.find("User-Agent")->second, std::string(USER_AGENT));
}

// The first download runs inside a block so the server is destroyed before the second call.
TEST(CacheSlideImage, CachedFileIsReturnedWithoutNetwork) {
    TempDir game("vel-slides-offline");
    const fs::path cache_dir = game / ".vel_slides";
    std::string url;
    {
        LoopbackServer server;
        server.serve("/a.png", png_like(64), "image/png");
        url = server.url("/a.png");
        ASSERT_TRUE(cache_slide_image(url, cache_dir));
    }
    // The server is gone: the file answers, whatever it holds.
    test::write_file(cache_dir / slide_image_name(url), "not looked at");
    // The overwritten file is returned as it stands, with no download and no signature check.
    auto again = cache_slide_image(url, cache_dir);
    ASSERT_TRUE(again);
    EXPECT_EQ(test::read_file(*again), "not looked at");
}

TEST(CacheSlideImage, UnusableAddressTouchesNothing) {
    TempDir game("vel-slides-bad");
    for (const char* url : {"ftp://127.0.0.1/a.png", "file:///etc/a.png", "/a.png", ""}) {
        EXPECT_FALSE(cache_slide_image(url, game / ".vel_slides")) << url;
    }
    // Rejected addresses do not even create the cache folder.
    EXPECT_FALSE(fs::exists(game / ".vel_slides"));
}

TEST(CacheSlideImage, StalledBodyTimesOutAndLeavesNothing) {
    RawServer server([](RawConnection& c) {
        c.read_request();
        // The server promises 5000 bytes but sends only 100, then keeps the connection silent for
        // 5 seconds.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + png_like(100));
        c.hold(std::chrono::seconds(5));
    });
    TempDir game("vel-slides-stall");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(cache_slide_image(server.url("/a.png"), game / ".vel_slides",
                                   std::chrono::milliseconds(300)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    // The timed-out download leaves no partial file behind.
    EXPECT_EQ(names_in(game / ".vel_slides"), std::vector<std::string>{});
}

TEST(CacheSlideImage, NeverWritesThroughLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    LoopbackServer server;
    const std::string body = png_like(300);
    server.serve("/a.png", body, "image/png");
    const std::string url = server.url("/a.png");
    TempDir outside("vel-slides-outside");
    test::write_file(outside / "victim.png", "precious");

    // The cache folder is a link to a folder outside: refused.
    {
        TempDir game("vel-slides-linkdir");
        fs::create_directory_symlink(outside.path(), game / ".vel_slides");
        // A cache folder that is a directory link is refused outright, and nothing is written into
        // its target.
        EXPECT_FALSE(cache_slide_image(url, game / ".vel_slides"));
        EXPECT_EQ(names_in(outside.path()), std::vector<std::string>{"victim.png"});
    }
    // A link under the final name is replaced by the download, its target left alone.
    {
        TempDir game("vel-slides-linkfile");
        const fs::path cache_dir = game / ".vel_slides";
        fs::create_directories(cache_dir);
        // A link planted under the final name is replaced by a regular file holding the download;
        // the file it pointed at keeps "precious".
        fs::create_symlink(outside / "victim.png", cache_dir / slide_image_name(url));
        auto got = cache_slide_image(url, cache_dir);
        ASSERT_TRUE(got);
        EXPECT_FALSE(fs::is_symlink(*got));
        EXPECT_EQ(test::read_file(*got), body);
        EXPECT_EQ(test::read_file(outside / "victim.png"), "precious");
    }
}

// The limits: one 845 x 240 slide fits whatever its form, and the cache as a whole never
// grows past its cap; an image that would pass it is not kept.
TEST(CacheSlideImage, TheCacheStaysWithinItsCap) {
    // Stored without compression, 16 bits a channel with alpha, plus a generous allowance
    // for the format's own bytes.
    EXPECT_GT(SLIDE_IMAGE_MAX_BYTES, 845u * 240u * 8u + 64u * 1024u);
    // A feed is looked at for 12 items at most, so the overall cap must hold 12 full-size images.
    EXPECT_GE(SLIDE_CACHE_MAX_BYTES, 12 * SLIDE_IMAGE_MAX_BYTES);  // a whole feed fits

    LoopbackServer server;
    for (const char* name : {"/a.png", "/b.png", "/c.png", "/d.png"})
        server.serve(name, png_like(400), "image/png");
    TempDir game("vel-slides-cap");
    const fs::path cache_dir = game / ".vel_slides";
    // Passes a 1000-byte cache cap in place of the real one, so 400-byte images exercise it.
    const auto cache = [&](const char* name) {
        return cache_slide_image(server.url(name), cache_dir, SLIDE_IMAGE_TIMEOUT,
                                 SLIDE_IMAGE_MAX_BYTES, 1000);
    };
    EXPECT_TRUE(cache("/a.png"));
    EXPECT_TRUE(cache("/b.png"));
    // 800 bytes held, 200 left: a 400-byte image does not fit and leaves nothing.
    EXPECT_FALSE(cache("/c.png"));
    EXPECT_EQ(names_in(cache_dir).size(), 2u);
    // A file of someone else's in the folder is not the cache's and does not count.
    test::write_file(cache_dir / "notes.txt", std::string(5000, 'n'));
    // Once the feed no longer names an image, its room is free again.
    prune_slide_cache(cache_dir, {server.url("/b.png")});
    // After pruning keeps only b, 400 bytes are held, so d brings the total to 800, within 1000.
    // The folder then holds b, d and notes.txt, three names.
    EXPECT_TRUE(cache("/d.png"));
    EXPECT_EQ(names_in(cache_dir).size(), 3u);
}

// Pruning removes the cached images and temporary files of images the feed no longer names,
// and nothing else: other names, folders, what a link points at.
TEST(PruneSlideCache, OnlyTheCachesOwnNamesTheFeedNoLongerNames) {
    // Pruning is given only kept_url, so only names in the cache's own form for old_url, or not
    // named at all, are removed.
    TempDir game("vel-slides-prune");
    TempDir outside("vel-slides-prune-outside");
    test::write_file(outside / "victim.png", "precious");
    const fs::path cache_dir = game / ".vel_slides";
    const std::string kept_url = "https://cdn.example/kept.png";
    const std::string old_url = "https://cdn.example/old.jpg?v=1";
    const std::string kept = slide_image_name(kept_url);
    const std::string old = slide_image_name(old_url);
    const std::string hex16 = "0123456789abcdef";
    // Files of the cache's own form for kept and old, plus near misses: another suffix, an
    // uppercase digest, an unlisted extension, and a .part without the 16-hex-digit infix.
    for (const std::string& name :
         {kept, kept + "." + hex16 + ".part", old, old + "." + hex16 + ".part",
          std::string("notes.txt"), old + ".bak", "ABCDEF" + old.substr(6),
          old.substr(0, 40) + ".svg", std::string(40, 'f') + ".png.x.part"})
        test::write_file(cache_dir / name, "x");
    // A directory under a name of the cache's own form, which pruning must leave.
    fs::create_directories(cache_dir / (std::string(40, 'e') + ".png"));
#ifdef _WIN32
    constexpr bool links = false;  // wine 8 and mingw's std::filesystem cannot make them
#else
    constexpr bool links = true;
#endif
    const std::string link_name = std::string(40, 'd') + ".png";
    if (links) fs::create_symlink(outside / "victim.png", cache_dir / link_name);

    prune_slide_cache(cache_dir, {kept_url});
    std::vector<std::string> expected = {kept,
                                         kept + "." + hex16 + ".part",
                                         "notes.txt",
                                         old + ".bak",
                                         "ABCDEF" + old.substr(6),
                                         old.substr(0, 40) + ".svg",
                                         std::string(40, 'f') + ".png.x.part",
                                         std::string(40, 'e') + ".png"};
    std::sort(expected.begin(), expected.end());
    // Removed: old, its .part, and the link 40d.png itself; every near miss and the directory
    // remain.
    EXPECT_EQ(names_in(cache_dir), expected);
    // Removing the link left its target untouched.
    EXPECT_EQ(test::read_file(outside / "victim.png"), "precious");

    // A cache folder that is a link is no cache folder: nothing is removed through it.
    if (links) {
        TempDir other("vel-slides-prune-link");
        // Plants a file of the cache's own form in the link's target; pruning with an empty list
        // would remove it if it followed the link.
        test::write_file(outside / old, "outside");
        fs::create_directory_symlink(outside.path(), other / ".vel_slides");
        prune_slide_cache(other / ".vel_slides", {});
        EXPECT_EQ(test::read_file(outside / old), "outside");
    }
}

TEST(CacheSlideImage, ConcurrentCachesOfOneAddressLeaveOneCompleteFile) {
    LoopbackServer server;
    // Three MiB stays under the per-image limit.
    const std::string body = png_like(3 * 1024 * 1024);
    // Both requests are held until both have arrived, so the two downloads overlap.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    server.on("/same.png", [&](const httplib::Request&, httplib::Response& res) {
        {
            std::unique_lock<std::mutex> lock(mu);
            ++arrived;
            cv.notify_all();
            // Bounded, so a test where only one request arrives fails instead of hanging.
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; });
        }
        res.set_content(body, "image/png");
    });
    TempDir game("vel-slides-race");
    const fs::path cache_dir = game / ".vel_slides";
    const std::string url = server.url("/same.png");
    std::optional<fs::path> results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = std::thread([&, i] {
            results[i] = cache_slide_image(url, cache_dir);
            // Drops this thread's kept-alive client connections before the thread ends.
            http_drop_connections();
        });
    }
    for (auto& t : threads) t.join();
    // Both requests reached the server, so neither call found a finished file to reuse.
    EXPECT_EQ(arrived, 2);
    for (const auto& r : results) {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, cache_dir / slide_image_name(url));
    }
    // The two racing downloads leave one complete file and no temporary leftovers.
    EXPECT_EQ(test::read_file(cache_dir / slide_image_name(url)), body);
    EXPECT_EQ(names_in(cache_dir), std::vector<std::string>{slide_image_name(url)});
}

}  // namespace
}  // namespace vel
