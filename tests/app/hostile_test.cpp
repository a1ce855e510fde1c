// The launcher as a hostile server, a crafted manifest or a meddling user would meet it: a
// second launcher on the same folder, links in the game folder, refused elements with
// --delete-extra, names that collide with temporary names, an update larger than the disk,
// control characters and passwords.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/launcher_fixture.hpp"
#include "core/files/folder_lock.hpp"
#include "core/hashing/sha256.hpp"
#include "support/zip_builder.hpp"
#include "update/partials.hpp"

namespace vel::test {
namespace {

using Json = nlohmann::json;

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(content());
        fs::create_directories(game());
        server_.mount("/content/", content());
    }
    fs::path content() const { return home_.scratch() / "content"; }
    fs::path game() const { return home_.scratch() / "game"; }

    // A file on the server and its manifest element.
    Json offer(const std::string& rel, const std::string& data) {
        write_file(content() / rel, data);
        return {{"path", rel}, {"sha256", sha256_hex(data)}, {"size", data.size()}};
    }
    void serve_manifest(Json files, const std::string& base = {}) {
        Json doc = {{"files", std::move(files)},
                    {"base_url", base.empty() ? server_.url("/content/") : base},
                    {"game_version", "1"}};
        manifest_ = doc;
        server_.serve("/m.json", doc.dump());
    }
    ProcessResult run(std::vector<std::string> args) {
        args.insert(args.end(),
                    {"--manifest-url", server_.url("/m.json"), "--game-dir", game().string()});
        return home_.run(args);
    }
    static bool has_line(const ProcessResult& r, const std::string& line) {
        const auto lines = lines_of(r.out);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    LoopbackServer server_;
    LauncherHome home_;
    Json manifest_;
};

TEST_F(Hostile, ASecondLauncherOnTheFolderSaysSoAndTouchesNothing) {
    serve_manifest(Json::array({offer("a.txt", "alpha")}));
    {
        const FolderLock other(game());  // another launcher holds the folder
        ASSERT_EQ(other.state(), FolderLock::State::Held);
        const auto r = run({"--update"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(lines_of(r.err), std::vector<std::string>{"  " + std::string(FOLDER_BUSY_TEXT)});
        EXPECT_EQ(server_.hits_under("/content/"), 0u);
        EXPECT_FALSE(fs::exists(game() / "a.txt"));
    }
    // Once it is gone the folder is free again: nothing stale is left.
    const auto r = run({"--update"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(game() / "a.txt"), "alpha");
}

TEST_F(Hostile, NothingIsWrittenOutsideThroughLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    const fs::path outside = home_.scratch() / "outside";
    fs::create_directories(outside);
    write_file(outside / "victim.txt", "precious");
    serve_manifest(Json::array(
        {offer("linked/a.txt", "alpha"), offer("b.txt", "beta"), offer("c.txt", "gamma")}));
    fs::create_directory_symlink(outside, game() / "linked");
    // The partial file's name and its validator's, as a download of b.txt would use them.
    const std::string part_b = "b.txt" + resumable_suffix(sha256_hex("beta"));
    fs::create_symlink(outside / "victim.txt", game() / part_b);
    fs::create_symlink(outside / "victim.txt", game() / (part_b + ".tag"));
    fs::create_symlink(outside / "victim.txt", game() / ".vel_launcher_cache.json.tmp");

    const auto r = run({"--update"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r,
                         "  ✗ linked/a.txt: 'linked' adalah tautan, tidak diikuti — ada tautan "
                         "di dalam folder game"))
        << r.out;
    EXPECT_EQ(lines_of(r.out).back(), "  Selesai: 2 diperbarui, 1 gagal.");
    EXPECT_EQ(read_file(outside / "victim.txt"), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(game() / "b.txt"), "beta");
    EXPECT_FALSE(fs::exists(fs::symlink_status(game() / part_b)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(game() / (part_b + ".tag"))));
}

// With --delete-extra, a path the manifest names is never deleted, whether or not its element
// was accepted; a manifest without a single acceptable element deletes nothing at all.
TEST_F(Hostile, DeleteExtraSparesListedPathsOfRefusedElements) {
    struct Case {
        const char* name;
        bool all_refused;
    };
    for (const Case c : {Case{"one refused", false}, Case{"every one refused", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game());
        fs::create_directories(game());
        write_file(game() / "keep.bin", "kept");
        write_file(game() / "stray.log", "s");
        Json refused = offer("keep.bin", "kept");
        std::string upper = refused["sha256"];
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        refused["sha256"] = upper;
        Json files = Json::array({refused});
        if (!c.all_refused) files.push_back(offer("a.txt", "alpha"));
        serve_manifest(files);

        const auto r = run({"--update", "--delete-extra"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(game() / "keep.bin"), "kept");
        EXPECT_EQ(fs::exists(game() / "stray.log"), c.all_refused) << r.out;
        if (c.all_refused) {
            EXPECT_TRUE(has_line(r,
                                 "  Manifest tidak mendaftar satu pun berkas yang sah; berkas "
                                 "asing tidak dicari."))
                << r.out;
        }
    }
}

// A listed file never serves as another's temporary file, nor is removed as one.
TEST_F(Hostile, ListedNamesThatLookTemporaryAreKept) {
    Json c = offer("c", "gamma");
    c["bundle"] = "b.zip";
    { ZipBuilder(content() / "b.zip").file("c", "gamma"); }
    const std::string zip = read_file(content() / "b.zip");
    serve_manifest(Json::array(
        {offer("a.part", "I am listed"), offer("a", "alpha"), offer("b.zip.dl", "listed too"), c}));
    manifest_["bundles"] =
        Json::array({{{"path", "b.zip"}, {"sha256", sha256_hex(zip)}, {"size", zip.size()}}});
    server_.serve("/m.json", manifest_.dump());
    const auto first = run({"--update"});
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(lines_of(first.out).back(), "  Selesai: 4 diperbarui, 0 gagal.");
    EXPECT_TRUE(has_line(first, "  Menarik bundel b.zip untuk 1 berkas")) << first.out;
    EXPECT_EQ(server_.hits("/content/b.zip"), 1u);
    // Now `a` changes on the server: its download must not go through the listed "a.part".
    manifest_["files"][1] = offer("a", "alpha 2");
    server_.serve("/m.json", manifest_.dump());
    const auto second = run({"--update"});
    EXPECT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(read_file(game() / "a.part"), "I am listed");
    EXPECT_EQ(read_file(game() / "a"), "alpha 2");
    EXPECT_EQ(read_file(game() / "b.zip.dl"), "listed too");
    const auto check = run({"--check"});
    EXPECT_TRUE(has_line(check, "  sama 4 · perlu diperbarui 0")) << check.out;
}

// A manifest that declares more than the disk holds gets one line and no download at all.
TEST_F(Hostile, AnUpdateThatCannotFitFetchesNothing) {
    Json huge = offer("huge.pak", "small on the server");
    huge["size"] = static_cast<std::int64_t>(1) << 50;
    serve_manifest(Json::array({offer("a.txt", "alpha"), huge}));

    const auto r = run({"--update"});
    EXPECT_EQ(r.status, 1);
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 4u) << r.out;
    const std::string full = lines[lines.size() - 4];
    EXPECT_TRUE(full.starts_with("  Ruang disk tidak cukup: perlu 1048576.0 GB, tersedia "))
        << r.out;
    EXPECT_TRUE(full.ends_with(". Tidak ada yang diunduh.")) << r.out;
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"  sebab: ruang disk tidak cukup", "",
                                        "  Selesai: 0 diperbarui, 2 gagal."}));
    EXPECT_EQ(server_.hits_under("/content/"), 0u);
    EXPECT_FALSE(fs::exists(game() / "a.txt"));
}

TEST_F(Hostile, ControlCharactersAndPasswordsNeverReachTheTerminal) {
    Json files = Json::array({offer("ok.txt", "ok")});
    files.push_back({{"path", "evil\x1b]0;owned\x07.txt"}, {"sha256", std::string(64, 'a')}});
    files.push_back({{"path",
                      "csi\xC2\x9B"
                      "2J.txt"},
                     {"sha256", std::string(64, 'a')}});
    files.push_back({{"path", "gone.txt"}, {"sha256", std::string(64, 'b')}});
    const std::string base =
        "http://maint:hunter2@127.0.0.1:" + std::to_string(server_.port()) + "/content/";
    serve_manifest(files, base);

    const auto r = run({"--update"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r, "  2 entri manifest ditolak (path atau hash tidak sah).")) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r, "      URL yang dicoba: http://***@127.0.0.1:" +
                                std::to_string(server_.port()) + "/content/gone.txt"))
        << r.out;

    const auto urls = run({"--urls"});
    EXPECT_EQ(urls.out.find("hunter2"), std::string::npos) << urls.out;
    EXPECT_TRUE(has_line(
        urls, "  base_url : http://***@127.0.0.1:" + std::to_string(server_.port()) + "/content/"))
        << urls.out;
}

}  // namespace
}  // namespace vel::test
