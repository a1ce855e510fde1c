// The slide image cache lives in the game folder but is the launcher's own.
#include <gtest/gtest.h>

#include <string>

#include "core/config/constants.hpp"
#include "core/hashing/hash_cache.hpp"
#include "core/hashing/sha256.hpp"
#include "slides/feed.hpp"
#include "slides/image_cache.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "update/plan.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;
using test::TempDir;

// Loads slides the way the launcher window does: the feed is fetched, then each image is cached
// under SLIDE_DIR inside the game folder. An update plan with delete_extra must then count the one
// manifest file as fine. It must also list none of the cached images, or the cache file, as extra.
TEST(SlideCacheWalk, CheckAfterSlidesLoadFindsNothingToDoWithDeleteExtra) {
    LoopbackServer server;
    server.serve("/a.png", "\x89PNG\r\n\x1a\n" + std::string(40, 'a'), "image/png");
    server.serve("/b.gif", "GIF89a" + std::string(40, 'b'), "image/gif");
    server.serve("/launcher/slides",
                 R"({"slides":[{"title":"A","image":")" + server.url("/a.png") +
                     R"("},{"title":"B","image":")" + server.url("/b.gif") + R"("}]})",
                 "application/json");

    TempDir game("vel-slides-walk");
    const std::string content = "game data";
    test::write_file(game / "data/game.bin", content);
    // The manifest names one file, with its SHA-256 and size matching what was written.
    const Json manifest = {{"files", Json::array({{{"path", "data/game.bin"},
                                                   {"sha256", sha256_hex(content)},
                                                   {"size", content.size()}}})}};

    // A slides load as the window runs it: the feed, then every image into the cache folder.
    const auto slides = fetch_slides(server.url("/launcher/slides"));
    ASSERT_EQ(slides.size(), 2u);
    for (const auto& slide : slides)
        ASSERT_TRUE(cache_slide_image(slide.image, game / std::string(SLIDE_DIR)));

    // The hash cache file is written into the game folder too, and must not be listed as extra.
    HashCache cache(game / std::string(CACHE_NAME));
    PlanOptions options;
    options.delete_extra = true;
    auto plan = plan_update(manifest, game.path(), cache, options);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->need.empty());
    EXPECT_EQ(plan->extra, std::vector<std::string>{});
    EXPECT_EQ(plan->ok, 1);
}

}  // namespace
}  // namespace vel
