// The maintainers' publishing step that the demo, the tests and vel_manifest share.
#include "publish.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "core/hashing/sha256.hpp"
#include "core/paths/protect.hpp"
#include "launcher_fixture.hpp"
#include "platform/platform.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel::publish {
namespace {

using test::publish_failure;
using test::read_file;
using test::TempDir;
using test::write_file;

// Opens the archive read-only and collects its entry names into a set, so comparisons ignore entry
// order; an archive that cannot be opened yields an empty set, which fails any comparison against
// expected names.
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

// The one bundle, "data", takes both files under data/ and its subfolder, while b.txt stays a
// plain entry. The launcher's config is dropped and reported, and the launcher build outside the
// game folder is described only in launcher_update.
TEST(Publish, WritesManifestFilesAndBundles) {
    TempDir tmp;
    const fs::path game = tmp / "game", out = tmp / "content";
    write_file(game / "b.txt", "bee");
    write_file(game / "data" / "one.dat", "one");
    write_file(game / "data" / "sub" / "two.dat", "two");
    // Counted in p.skipped rather than in files, which is why total_files below is 3 and not 4.
    write_file(game / "launcher.cfg.json", "{}");  // the launcher's own: never published
    // Written outside the game folder, so it never shows up among the published files; its 5 bytes
    // "build" give the size 5 checked in launcher_update.
    write_file(tmp / "launcher.bin", "build");

    PublishRequest request;
    request.game_dir = game;
    request.base_url = "http://127.0.0.1:1/c/";
    request.game_version = "3.1";
    request.bundles = {"data"};
    request.launcher = LauncherBuild{tmp / "launcher.bin", "2.0.0", "http://127.0.0.1:1/l.bin"};
    request.slides_url = "http://127.0.0.1:1/slides";
    const Published p = publish(request, out);

    // Files are listed sorted by path: "b.txt" comes before "data/one.dat", which comes before
    // "data/sub/two.dat".
    const auto m = nlohmann::json::parse(read_file(out / "manifest.json"));
    EXPECT_EQ(m["game_version"], "3.1");
    EXPECT_EQ(m["total_files"], 3);
    EXPECT_EQ(m["base_url"], "http://127.0.0.1:1/c/");
    ASSERT_EQ(m["files"].size(), 3u);
    // Whole-object equality: an entry outside every bundle carries exactly path, sha256 and size,
    // with no "bundle" key.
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
    // The bundle's hash and size describe the archive file as written, so they are read back from
    // disk and not recomputed from the member files.
    EXPECT_EQ(m["bundles"][0]["sha256"], sha256_file(zip_path));
    EXPECT_EQ(m["bundles"][0]["size"], fs::file_size(zip_path));
    EXPECT_EQ(zip_names(zip_path), (std::set<std::string>{"data/one.dat", "data/sub/two.dat"}));

    // Bundled files are still copied loose into the output folder, beside their archive.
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
    // The second run writes into a different folder, so a byte match can only come from the
    // archive being built the same way each time.
    publish(request, tmp / "again");
    EXPECT_EQ(read_file(tmp / "again" / "bundles" / "data.zip"), first);
}

// Every fixed protected name is planted both at the root and one folder down, to show the skip
// goes by file name whatever folder holds the file.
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
    // p.skipped comes back sorted, so the expected list is sorted the same way; "sub/…" entries
    // sort after their root twins.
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
    // Set for the second run into the same folder that already holds a manifest.
    request.replace = true;
    publish(request, out);
    EXPECT_EQ(nlohmann::json::parse(read_file(out / "manifest.json"))["game_version"], "2");
    // The manifest goes through manifest.json.tmp first; after a good run that temporary name must
    // be gone.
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
    // The output folder lies inside the game folder, so it would be scanned as game content.
    EXPECT_THROW(publish(request, tmp / "game" / "out"), PublishError);
    // A bundle path that climbs out of the game folder.
    request.bundles = {"../a"};
    EXPECT_THROW(publish(request, tmp / "c1"), PublishError);
    // Names a folder that does not exist in the game folder.
    request.bundles = {"empty"};
    EXPECT_THROW(publish(request, tmp / "c2"), PublishError);
    // The same bundle named twice.
    request.bundles = {"a", "a"};
    EXPECT_THROW(publish(request, tmp / "c3"), PublishError);
}

#ifndef _WIN32
// Binding a Unix socket to a path creates a socket entry in the file system, and that entry stays
// after the descriptor is closed. The value-initialised address plus the size-1 bound keep
// sun_path terminated.
void make_socket(const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}
#endif

// A packaged game links some of its files in from elsewhere (fonts, shared data): a link to a
// file or to a folder publishes what it points at, under the link's own names, bundles too.
TEST(Publish, LinksCountAsWhatTheyPointAt) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#else
    TempDir tmp;
    const fs::path game = tmp / "game", fonts = tmp / "system-fonts", out = tmp / "content";
    write_file(game / "a.txt", "a");
    write_file(fonts / "sans.ttf", "sans");
    write_file(fonts / "extra" / "mono.ttf", "mono");
    fs::create_directories(game / "data");
    // An absolute link to a folder outside the game folder.
    fs::create_directory_symlink(fonts, game / "data" / "fonts");
    // A second, relative link to the same folder is no loop: its files come again.
    fs::create_directory_symlink("fonts", game / "data" / "again");
    // A file link directly in the game folder, outside any bundle.
    fs::create_symlink(fonts / "sans.ttf", game / "title.ttf");

    PublishRequest request;
    request.game_dir = game;
    request.base_url = "http://127.0.0.1:1/";
    request.bundles = {"data"};
    const Published p = publish(request, out);
    std::vector<std::string> paths;
    for (const auto& f : p.files) paths.push_back(f.path);
    // Sorted paths: "again" before "fonts", and "extra/…" before "sans.ttf". Each link's files
    // appear under the link's name, and nothing appears under system-fonts.
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "data/again/extra/mono.ttf",
                                               "data/again/sans.ttf", "data/fonts/extra/mono.ttf",
                                               "data/fonts/sans.ttf", "title.ttf"}));
    const auto m = nlohmann::json::parse(read_file(out / "manifest.json"));
    // The link's entry hashes and sizes the target's 4 bytes "sans".
    EXPECT_EQ(m["files"][5],
              (nlohmann::json{{"path", "title.ttf"}, {"sha256", sha256_hex("sans")}, {"size", 4}}));
    EXPECT_EQ(read_file(out / "data" / "fonts" / "extra" / "mono.ttf"), "mono");
    // The output holds real files and folders, never links.
    EXPECT_FALSE(fs::is_symlink(out / "title.ttf"));
    EXPECT_FALSE(fs::is_symlink(out / "data" / "fonts"));
    EXPECT_EQ(zip_names(out / "bundles" / "data.zip"),
              (std::set<std::string>{"data/again/extra/mono.ttf", "data/again/sans.ttf",
                                     "data/fonts/extra/mono.ttf", "data/fonts/sans.ttf"}));
#endif
}

// What cannot be published stops the publish before anything is written, and the error names
// every such entry: players must never get a game with files silently left out.
TEST(Publish, EntriesThatCannotBePublishedAreAllNamedAndNothingIsWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#else
    // Each case builds its bad entries into a fresh game folder beside good.txt and lists message
    // prefixes the failure text must contain, one per entry.
    struct Case {
        const char* what;
        std::function<void(const fs::path& game, const fs::path& tmp)> make;
        std::vector<std::string> named;
    };
    const Case cases[] = {
        {"links to fonts that are not installed",
         [](const fs::path& game, const fs::path& tmp) {
             fs::create_directories(game / "fonts");
             for (const char* f : {"a.ttf", "b.ttf", "c.ttf"})
                 fs::create_symlink(tmp / "no-such-fonts" / f, game / "fonts" / f);
         },
         {"fonts/a.ttf: a link that points nowhere (", "fonts/b.ttf: a link that points nowhere",
          "fonts/c.ttf: a link that points nowhere"}},
        {"a folder link that points nowhere",
         [](const fs::path& game, const fs::path&) {
             // A relative target, so the text in parentheses is just "missing".
             fs::create_directory_symlink("missing", game / "media");
         },
         {"media: a link that points nowhere (missing)"}},
        {"file links that lead to each other",
         [](const fs::path& game, const fs::path&) {
             fs::create_symlink("y.dat", game / "x.dat");
             fs::create_symlink("x.dat", game / "y.dat");
         },
         {"x.dat: links that lead back to themselves, a loop",
          "y.dat: links that lead back to themselves, a loop"}},
        {"a link to its own folder",
         [](const fs::path& game, const fs::path&) {
             fs::create_directories(game / "sub");
             // "." makes sub/self point at sub itself, so walking it would never end.
             fs::create_directory_symlink(".", game / "sub" / "self");
         },
         {"sub/self: a folder link that leads back into itself"}},
        {"a link above the game folder",
         [](const fs::path& game, const fs::path& tmp) {
             // tmp contains the game folder, so following this link would reach "up" again.
             fs::create_directory_symlink(tmp, game / "up");
         },
         {"up: a folder link that leads back into itself"}},
        {"two folders linking to each other",
         [](const fs::path& game, const fs::path&) {
             fs::create_directories(game / "a");
             fs::create_directories(game / "b");
             // Each folder links to the other, so the loop closes one step later; it is reported
             // at the path where it closes, a/to_b/to_a and b/to_a/to_b.
             fs::create_directory_symlink("../b", game / "a" / "to_b");
             fs::create_directory_symlink("../a", game / "b" / "to_a");
         },
         {"a/to_b/to_a: a folder link that leads back into itself",
          "b/to_a/to_b: a folder link that leads back into itself"}},
        {"a pipe, a socket and a device",
         [](const fs::path& game, const fs::path&) {
             ASSERT_EQ(::mkfifo((game / "queue").c_str(), 0600), 0);
             make_socket(game / "sock");
             // /dev/null is reached through a link, and the error text says so.
             fs::create_symlink("/dev/null", game / "null");
         },
         {"queue: a pipe, neither a file nor a folder",
          "sock: a socket, neither a file nor a folder",
          "null: a device behind a link, neither a file nor a folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path game = tmp / "game", out = tmp / "content";
        write_file(game / "good.txt", "good");
        // Runs after good.txt exists, so every case also has a publishable file and the failure
        // comes from the bad entries alone.
        c.make(game, tmp.path());
        PublishRequest request;
        request.game_dir = game;
        request.base_url = "http://127.0.0.1:1/";
        const std::string failure = publish_failure(request, out);
        EXPECT_EQ(
            failure.rfind("nothing published: " + std::to_string(c.named.size()) + " entr", 0), 0u)
            << failure;
        for (const auto& name : c.named)
            EXPECT_NE(failure.find("\n  " + name), std::string::npos) << failure;
        // The output folder is never created, not even empty.
        EXPECT_FALSE(fs::exists(out));
    }
#endif
}

// The tool itself: status 1, every bad entry named on the error output, no content folder.
TEST(Publish, ToolStopsWithStatusOneOnALinkPointingNowhere) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#else
    TempDir tmp;
    write_file(tmp / "game" / "good.txt", "good");
    fs::create_symlink(tmp / "gone.ttf", tmp / "game" / "font.ttf");
    // Runs the vel_manifest executable itself, so the check covers its exit status and its output
    // streams, not only the library call.
    const auto r = test::run_process({VEL_MANIFEST_BIN, "--game", (tmp / "game").string(), "--out",
                                      (tmp / "content").string(), "--base-url",
                                      "http://127.0.0.1:1/", "--game-version", "1"});
    // Status 1 with nothing on standard output; the full list goes to standard error.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(
        r.err.find("font.ttf: a link that points nowhere (" + (tmp / "gone.ttf").string() + ")"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(tmp / "content"));
#endif
}

}  // namespace
}  // namespace vel::publish
