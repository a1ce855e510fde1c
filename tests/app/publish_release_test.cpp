// What the publisher refuses so that players can install what it publishes, the game's
// executable, the launcher build it offers, and a second release into the same content folder.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "launcher_fixture.hpp"
#include "launcher_offer.hpp"
#include "platform/platform.hpp"
#include "publish.hpp"
#include "release_record.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel::publish {
namespace {

using test::publish_failure;
using test::read_file;
using test::TempDir;
using test::write_file;

// Minimal request shared by the tests: game folder, a fixed base_url and game version 1.0. Callers
// add exe, launcher, bundles or replace.
PublishRequest request_for(const fs::path& game) {
    PublishRequest request;
    request.game_dir = game;
    request.base_url = "http://127.0.0.1:1/c/";
    request.game_version = "1.0";
    return request;
}

// Reads the manifest.json that publish wrote into the content folder.
nlohmann::json manifest_in(const fs::path& out) {
    return nlohmann::json::parse(read_file(out / "manifest.json"));
}

// Each game players could not install is refused whole, before anything is written, with every
// offender named on a line of its own.
TEST(PublishRefuses, WhatPlayersCannotInstall) {
    // what labels the trace; files are created with their own path as content; options adjusts the
    // request and may write extra files into tmp; named lists texts the error must contain.
    struct Case {
        const char* what;
        std::vector<std::string> files;
        std::function<void(PublishRequest&, const fs::path& tmp)> options;
        std::vector<std::string> named;
    };
    // For cases whose request needs nothing beyond request_for.
    const auto none = [](PublishRequest&, const fs::path&) {};
    const Case cases[] = {
#ifndef _WIN32  // names a Windows file system cannot hold side by side
        {"file names equal apart from letter case",
         {"index.html", "Index.html", "docs/Readme.txt", "docs/README.txt", "docs/readme.TXT"},
         none,
         {"index.html: differs from Index.html only in letter case",
          "docs/Readme.txt: differs from docs/README.txt only in letter case",
          "docs/readme.TXT: differs from docs/README.txt only in letter case"}},
        {"folders equal apart from letter case, named once",
         {"Data/a.txt", "data/b.txt", "data/c.txt"},
         none,
         {"data: differs from Data only in letter case, in one folder"}},
        {"a file where a folder of another case stands",
         {"notes", "NOTES/a.txt"},
         none,
         {"notes: differs from NOTES only in letter case"}},
        {"names Windows cannot hold",
         {"CON.txt", "save/aux", "lpt1.log", "trailing.", "blank ", "what?.txt", "a:b.txt",
          "x\\y.txt", "ok.txt"},
         none,
         {"CON.txt: a name Windows cannot hold", "save/aux: a name Windows cannot hold",
          "lpt1.log: a name Windows cannot hold", "trailing.: a name Windows cannot hold",
          "blank : a name Windows cannot hold", "what?.txt: a name Windows cannot hold",
          "a:b.txt: a name Windows cannot hold",
          "x\\y.txt: a backslash in a name, which Windows takes for a folder separator"}},
        {"a name a launcher would trim, a control character",
         {" lead.txt", "tab\there.txt"},
         none,
         {" lead.txt: a launcher would install it as lead.txt",
          "tab\\x09here.txt: a name the launcher refuses (a control character in it)"}},
#endif
        {"names the content folder keeps for itself",
         {"manifest.json", "Manifest.json.sig", "BUNDLES/extra.dat", "ok.txt"},
         none,
         {"manifest.json: takes the place of the content folder's own manifest.json",
          "Manifest.json.sig: takes the place of the content folder's own manifest.json.sig",
          "BUNDLES/extra.dat: lies in bundles/, which the content folder keeps"}},
        {"an --exe that is not published",
         {"Game.exe", "data/a.dat"},
         [](PublishRequest& r, const fs::path&) { r.exe = "bin/Game.exe"; },
         {"--exe bin/Game.exe: not a published file"}},
        {"an --exe in another letter case",
         {"Game.exe"},
         [](PublishRequest& r, const fs::path&) { r.exe = "game.exe"; },
         {"--exe game.exe: not a published file (the game folder holds Game.exe;"}},
        {"a launcher build that carries another version",
         {"Game.exe"},
         [](PublishRequest& r, const fs::path& tmp) {
             // The explicit length 37 keeps the embedded NUL bytes, which a plain C string would
             // cut off right after MZ; the marker inside reads 2.0.0.
             write_file(tmp / "next.exe",
                        std::string("MZ\0\0VELLMORA-LAUNCHER-VERSION[2.0.0]\0", 37));
             // The claimed version 2.1.0 differs from the marker's 2.0.0, which is the refusal
             // this case expects.
             r.launcher = LauncherBuild{tmp / "next.exe", "2.1.0", "http://127.0.0.1:1/c/l.exe"};
         },
         {"next.exe: the build carries version 2.0.0, --launcher-version says 2.1.0; every "
          "launcher would update itself again on every start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const fs::path game = tmp / "game", out = tmp / "content";
        // Each file's content is its own relative path, so every file is non-empty.
        for (const auto& f : c.files) write_file(game / platform::path_from_utf8(f), f);
        PublishRequest request = request_for(game);
        c.options(request, tmp.path());
        const std::string failure = publish_failure(request, out);
        // rfind at position 0 tests that the message starts with the prefix, and the count must
        // equal the number of named offenders. "entr" matches both "entry" and "entries".
        EXPECT_EQ(
            failure.rfind("nothing published: " + std::to_string(c.named.size()) + " entr", 0), 0u)
            << failure;
        for (const auto& name : c.named)
            EXPECT_NE(failure.find(name), std::string::npos) << failure;
        // The content folder must not even be created when publishing is refused.
        EXPECT_FALSE(fs::exists(out));
    }
}

// Top-level candidates are Zeta.exe, alpha.exe and MyLauncher.exe; bin/Game.exe is reached only by
// naming it.
TEST(PublishExe, NamedOrFoundAsMainWouldFindIt) {
    TempDir tmp;
    const fs::path game = tmp / "game";
    for (const char* f : {"bin/Game.exe", "Zeta.exe", "alpha.exe", "MyLauncher.exe", "a.txt"})
        write_file(game / f, f);
    PublishRequest request = request_for(game);
    // The backslash form is normalized: the result and the manifest both hold bin/Game.exe.
    request.exe = "bin\\Game.exe";  // as a Windows user writes it
    Published named = publish(request, tmp / "named");
    EXPECT_EQ(named.game_exe, "bin/Game.exe");
    EXPECT_EQ(manifest_in(tmp / "named")["launcher"], (nlohmann::json{{"exe", "bin/Game.exe"}}));

    // Without --exe MAIN searches the top of the folder: upper case sorts first, and a name
    // holding "launcher" is never the game.
    request.exe.clear();
    Published found = publish(request, tmp / "found");
    // Zeta.exe wins over alpha.exe because 'Z' sorts before 'a' in byte order, and MyLauncher.exe
    // is passed over.
    EXPECT_EQ(found.game_exe, "Zeta.exe");
    // A game exe found by search, rather than named, adds no launcher entry to the manifest.
    EXPECT_FALSE(manifest_in(tmp / "found").contains("launcher"));

    TempDir bare;
    write_file(bare / "game" / "bin" / "Game.exe", "g");
    write_file(bare / "game" / "Vellmora Launcher.exe", "l");
    // Here the only top-level .exe has "Launcher" in its name and bin/ is not searched, so no game
    // executable is chosen. The check on "launcher" ignores letter case.
    EXPECT_EQ(publish(request_for(bare / "game"), bare / "out").game_exe, "");
}

TEST(PublishLauncher, CopiedUnderTheBaseAddressAndItsVersionChecked) {
    TempDir tmp;
    const fs::path game = tmp / "game", out = tmp / "content";
    write_file(game / "Game.exe", "game");
    // Holds two markers. The first is followed by a NUL instead of a version; length 35 keeps that
    // NUL. The second carries 2.0.0-rc1, which is what the read must return.
    const std::string build = std::string("MZ\0junk VELLMORA-LAUNCHER-VERSION[\0", 35) +
                              "VELLMORA-LAUNCHER-VERSION[2.0.0-rc1]tail";
    write_file(tmp / "build.exe", build);
    EXPECT_EQ(embedded_launcher_version(tmp / "build.exe"), "2.0.0-rc1");

    PublishRequest request = request_for(game);
    // The URL lies under base_url, so the build is copied into the content folder at the URL's
    // remainder, with %20 turned into a blank.
    request.launcher = LauncherBuild{tmp / "build.exe", "2.0.0-rc1",
                                     "http://127.0.0.1:1/c/launcher/Vell%20mora.exe"};
    const Published p = publish(request, out);
    EXPECT_EQ(p.launcher_copy, "launcher/Vell mora.exe");
    EXPECT_EQ(read_file(out / "launcher" / "Vell mora.exe"), build);
    EXPECT_TRUE(p.warnings.empty());
    // The manifest's launcher_update hash is of the build's exact bytes.
    EXPECT_EQ(manifest_in(out)["launcher_update"]["sha256"], sha256_hex(build));

    // Elsewhere: the maintainer uploads it. A file without a marker is offered with a warning.
    write_file(tmp / "script.sh", "#!/bin/sh\n");
    // A URL on another host is not under base_url, so nothing is copied. The build without a
    // marker still publishes, with one warning.
    request.launcher = LauncherBuild{tmp / "script.sh", "3", "https://downloads.example/l.exe"};
    const Published elsewhere = publish(request, tmp / "other");
    EXPECT_EQ(elsewhere.launcher_copy, "");
    ASSERT_EQ(elsewhere.warnings.size(), 1u);
    EXPECT_NE(elsewhere.warnings[0].find("carries no launcher version marker"), std::string::npos);
}

TEST(PublishLauncher, AddressesUnderTheBase) {
    // A base with or without trailing slashes matches, and the remainder is percent-decoded. A
    // base that is only a string prefix (cd vs c), the base itself, a query, a .. segment, a
    // broken escape, or another scheme and host all give nullopt.
    const struct {
        const char* url;
        const char* base;
        std::optional<std::string> rel;
    } cases[] = {
        {"http://h/c/l.exe", "http://h/c/", "l.exe"},
        {"http://h/c/l.exe", "http://h/c", "l.exe"},
        {"http://h/c/sub/%C3%A9.exe", "http://h/c///", "sub/\xC3\xA9.exe"},
        {"http://h/cd/l.exe", "http://h/c", std::nullopt},
        {"http://h/c/", "http://h/c/", std::nullopt},
        {"http://h/c/l.exe?v=2", "http://h/c/", std::nullopt},
        {"http://h/c/../l.exe", "http://h/c/", std::nullopt},
        {"http://h/c/%2", "http://h/c/", std::nullopt},
        {"https://other/c/l.exe", "http://h/c/", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(path_under_base(c.url, c.base), c.rel) << c.url;
}

// The real launcher build carries the version it was configured with (LAUNCHER_VERSION,
// 1.0.0 in the test build), also as a Windows .exe.
TEST(PublishLauncher, TheBuiltLauncherCarriesItsVersion) {
    TempDir tmp;
    write_file(tmp / "game" / "Game.exe", "g");
    // Runs the manifest tool on the real launcher binary, writing each run's output to a folder
    // named after the version it claims.
    const auto run = [&](const char* version) {
        return test::run_process({VEL_MANIFEST_BIN, "--game", (tmp / "game").string(), "--out",
                                  (tmp / version).string(), "--base-url", "http://127.0.0.1:1/c/",
                                  "--game-version", "1", "--launcher", VEL_LAUNCHER_BIN,
                                  "--launcher-version", version, "--launcher-url",
                                  "http://127.0.0.1:1/c/launcher/vel_launcher.exe"});
    };
    // 1.0.0 matches the version the test build embeds, so the run succeeds with nothing on stderr
    // and copies the launcher under launcher/.
    const auto same = run("1.0.0");
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.err, "");
    EXPECT_NE(same.out.find("launcher : "), std::string::npos) << same.out;
    EXPECT_TRUE(fs::exists(tmp / "1.0.0" / "launcher" / "vel_launcher.exe"));
    const auto other = run("1.0.1");
    // A mismatching version exits with status 1 and leaves no output folder.
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("the build carries version 1.0.0, --launcher-version says 1.0.1"),
              std::string::npos)
        << other.err;
    EXPECT_FALSE(fs::exists(tmp / "1.0.1"));
}

// A second release into the same folder: refused without replace (the earlier one stays whole);
// with it, what only the earlier release published goes, and what others put there stays.
TEST(PublishSecondRelease, RefusedWithoutReplaceAndCleanWithIt) {
    TempDir tmp;
    const fs::path game = tmp / "game", out = tmp / "content";
    write_file(game / "Game.exe", "v1");
    write_file(game / "old" / "deep" / "gone.dat", "gone");
    write_file(game / "maps" / "a.map", "a");
    write_file(game / "kept.txt", "kept");
    PublishRequest request = request_for(game);
    request.bundles = {"maps"};
    // First release, 1.0, with a bundle made from maps/.
    publish(request, out);
    // A file publish did not write; a replacing release must keep it.
    write_file(out / "launcher" / "slides", "[]");  // the news feed beside the release
    const std::string first = read_file(out / "manifest.json");

    // The second game drops old/ and maps/, changes Game.exe and adds new.dat.
    fs::remove_all(game / "old");
    fs::remove_all(game / "maps");
    write_file(game / "Game.exe", "v2");
    write_file(game / "new.dat", "new");
    request.bundles.clear();
    request.game_version = "2.0";
    const std::string refused = publish_failure(request, out);
    EXPECT_NE(refused.find("holds an earlier release (game_version 1.0)"), std::string::npos)
        << refused;
    EXPECT_NE(refused.find("--replace"), std::string::npos);
    // The refusal leaves the earlier release untouched, byte for byte.
    EXPECT_EQ(read_file(out / "manifest.json"), first);
    EXPECT_EQ(read_file(out / "Game.exe"), "v1");
    EXPECT_FALSE(fs::exists(out / "new.dat"));

    request.replace = true;
    const Published p = publish(request, out);
    // removed holds exactly what only the first release published: the bundle archive, the loose
    // maps file and the old file.
    EXPECT_EQ(p.removed,
              (std::vector<std::string>{"bundles/maps.zip", "maps/a.map", "old/deep/gone.dat"}));
    EXPECT_EQ(read_file(out / "Game.exe"), "v2");
    EXPECT_EQ(read_file(out / "new.dat"), "new");
    EXPECT_EQ(read_file(out / "kept.txt"), "kept");
    EXPECT_EQ(read_file(out / "launcher" / "slides"), "[]");
    EXPECT_FALSE(fs::exists(out / "old"));
    EXPECT_FALSE(fs::exists(out / "maps"));
    // Folders left empty by the removal go too, while launcher/ stays because of slides.
    EXPECT_FALSE(fs::exists(out / "bundles"));
    EXPECT_EQ(manifest_in(out)["game_version"], "2.0");
    const auto record = nlohmann::json::parse(read_file(out / std::string(RECORD_NAME)));
    // The record lists this release's files, the manifest among them; launcher/slides is absent
    // since publish did not write it.
    EXPECT_EQ(record["files"],
              (nlohmann::json{"Game.exe", "kept.txt", "manifest.json", "new.dat"}));
}

// A folder published before releases kept a record: its manifest says what it published.
TEST(PublishSecondRelease, AnEarlierManifestWithoutRecordIsReadInstead) {
    TempDir tmp;
    const fs::path out = tmp / "content";
    // An earlier manifest naming one file inside the folder, one reaching outside it through ..,
    // and a bundle.
    write_file(out / "manifest.json",
               R"({"game_version": "0.9", "files": [{"path": "old.dat"}, {"path": "../up.dat"}],
                   "bundles": [{"path": "bundles/old.zip"}]})");
    write_file(out / "old.dat", "o");
    write_file(out / "bundles" / "old.zip", "z");
    // Not named by the manifest, so replace must leave it.
    write_file(out / "index.html", "the studio's own page");
    // A real file where ../up.dat points, to show it survives.
    write_file(tmp / "up.dat", "outside");
    const auto earlier = read_earlier_release(out);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->game_version, "0.9");

    write_file(tmp / "game" / "new.dat", "n");
    PublishRequest request = request_for(tmp / "game");
    request.replace = true;
    const Published p = publish(request, out);
    // Only entries inside the content folder are removed: ../up.dat is ignored and index.html is
    // kept.
    EXPECT_EQ(p.removed, (std::vector<std::string>{"bundles/old.zip", "old.dat"}));
    EXPECT_EQ(read_file(out / "index.html"), "the studio's own page");
    EXPECT_EQ(read_file(tmp / "up.dat"), "outside");
    EXPECT_EQ(read_file(out / "new.dat"), "n");
}

}  // namespace
}  // namespace vel::publish
