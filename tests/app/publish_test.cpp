// The maintainers' publishing step that the demo, the tests and vel_manifest share.
#include "publish.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/hashing/sha256.hpp"
#include "core/paths/protect.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace vel::publish {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

std::set<std::string> zip_names(const fs::path& zip_path) {
    int err = 0;
    zip_t* za = zip_open(platform::utf8_path(zip_path).c_str(), ZIP_RDONLY, &err);
    if (!za) return {};
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        names.insert(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
    zip_close(za);
    return names;
}

TEST(Publish, WritesManifestFilesAndBundles) {
    TempDir tmp;
    const fs::path game = tmp / "game", out = tmp / "content";
    write_file(game / "b.txt", "bee");
    write_file(game / "data" / "one.dat", "one");
    write_file(game / "data" / "sub" / "two.dat", "two");
    write_file(game / "launcher.cfg.json", "{}");  // the launcher's own: never published
    write_file(tmp / "launcher.bin", "build");

    PublishRequest request;
    request.game_dir = game;
    request.base_url = "http://127.0.0.1:1/c/";
    request.game_version = "3.1";
    request.bundles = {"data"};
    request.launcher = LauncherBuild{tmp / "launcher.bin", "2.0.0", "http://127.0.0.1:1/l.bin"};
    request.slides_url = "http://127.0.0.1:1/slides";
    const Published p = publish(request, out);

    const auto m = nlohmann::json::parse(read_file(out / "manifest.json"));
    EXPECT_EQ(m["game_version"], "3.1");
    EXPECT_EQ(m["total_files"], 3);
    EXPECT_EQ(m["base_url"], "http://127.0.0.1:1/c/");
    ASSERT_EQ(m["files"].size(), 3u);
    EXPECT_EQ(m["files"][0],
              (nlohmann::json{{"path", "b.txt"}, {"sha256", sha256_hex("bee")}, {"size", 3}}));
    EXPECT_EQ(m["files"][1]["path"], "data/one.dat");
    EXPECT_EQ(m["files"][1]["bundle"], "bundles/data.zip");
    EXPECT_EQ(m["files"][2]["path"], "data/sub/two.dat");
    EXPECT_EQ(m["files"][2]["bundle"], "bundles/data.zip");
    EXPECT_EQ(p.skipped, std::vector<std::string>{"launcher.cfg.json"});

    ASSERT_EQ(m["bundles"].size(), 1u);
    const fs::path zip_path = out / "bundles" / "data.zip";
    EXPECT_EQ(m["bundles"][0]["path"], "bundles/data.zip");
    EXPECT_EQ(m["bundles"][0]["sha256"], sha256_file(zip_path));
    EXPECT_EQ(m["bundles"][0]["size"], fs::file_size(zip_path));
    EXPECT_EQ(zip_names(zip_path), (std::set<std::string>{"data/one.dat", "data/sub/two.dat"}));

    EXPECT_EQ(read_file(out / "data" / "sub" / "two.dat"), "two");
    EXPECT_EQ(read_file(out / "b.txt"), "bee");
    EXPECT_FALSE(fs::exists(out / "launcher.cfg.json"));

    EXPECT_EQ(m["launcher_update"], (nlohmann::json{{"version", "2.0.0"},
                                                    {"url", "http://127.0.0.1:1/l.bin"},
                                                    {"sha256", sha256_hex("build")},
                                                    {"size", 5}}));
    EXPECT_EQ(m["slides_url"], "http://127.0.0.1:1/slides");

    // The same input gives the same archive bytes.
    const std::string first = read_file(zip_path);
    publish(request, tmp / "again");
    EXPECT_EQ(read_file(tmp / "again" / "bundles" / "data.zip"), first);
}

TEST(Publish, SkipsEveryNameTheLauncherProtectsInAnyFolder) {
    TempDir tmp;
    const fs::path game = tmp / "game";
    write_file(game / "kept.txt", "k");
    std::vector<std::string> expected;
    for (const auto& name : fixed_protected_names())
        for (const std::string folder : {"", "sub/"}) {
            write_file(game / (folder + name), "own");
            expected.push_back(folder + name);
        }
    std::sort(expected.begin(), expected.end());

    PublishRequest request;
    request.game_dir = game;
    request.base_url = "http://127.0.0.1:1/";
    const Published p = publish(request, tmp / "content");
    ASSERT_EQ(p.files.size(), 1u);
    EXPECT_EQ(p.files[0].path, "kept.txt");
    EXPECT_EQ(p.skipped, expected);
}

TEST(Publish, RepublishingReplacesTheManifestWhole) {
    TempDir tmp;
    write_file(tmp / "game" / "a.txt", "a");
    const fs::path out = tmp / "content";
    PublishRequest request;
    request.game_dir = tmp / "game";
    request.base_url = "http://127.0.0.1:1/";
    request.game_version = "1";
    publish(request, out);
    request.game_version = "2";
    publish(request, out);
    EXPECT_EQ(nlohmann::json::parse(read_file(out / "manifest.json"))["game_version"], "2");
    EXPECT_FALSE(fs::exists(out / "manifest.json.tmp"));

    // A manifest that cannot be written is a failure, and the old one stays.
    fs::create_directories(out / "manifest.json.tmp");
    request.game_version = "3";
    EXPECT_THROW(publish(request, out), PublishError);
    EXPECT_EQ(nlohmann::json::parse(read_file(out / "manifest.json"))["game_version"], "2");
}

TEST(Publish, RefusesLayoutsThatCannotWork) {
    TempDir tmp;
    write_file(tmp / "game" / "a" / "x.txt", "x");
    PublishRequest request;
    request.game_dir = tmp / "game";
    request.base_url = "http://h/";
    EXPECT_THROW(publish(request, tmp / "game" / "out"), PublishError);
    request.bundles = {"../a"};
    EXPECT_THROW(publish(request, tmp / "c1"), PublishError);
    request.bundles = {"empty"};
    EXPECT_THROW(publish(request, tmp / "c2"), PublishError);
    request.bundles = {"a", "a"};
    EXPECT_THROW(publish(request, tmp / "c3"), PublishError);
}

}  // namespace
}  // namespace vel::publish
