// Check and repair through the real executable against published content on a loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/launcher_fixture.hpp"
#include "platform/platform.hpp"

namespace vel::test {
namespace {

// A published game on a loopback server and an empty folder for the launcher to fill.
class CheckFixture : public ::testing::Test {
  protected:
    void publish(const std::map<std::string, std::string>& files,
                 const std::vector<std::string>& bundles = {}) {
        manifest_ = publish_game(server_, home_.scratch() / "source", content(), files, bundles);
        server_.mount("/content/", content());
        fs::create_directories(game());
    }
    fs::path content() const { return home_.scratch() / "content"; }
    fs::path game() const { return home_.scratch() / platform::path_from_utf8(game_name_); }

    ProcessResult run(std::vector<std::string> args) {
        args.insert(args.end(), {"--manifest-url", server_.url("/content/manifest.json"),
                                 "--game-dir", platform::utf8_path(game())});
        return home_.run(args);
    }

    // stdout after the header, the version line and the progress line.
    static std::vector<std::string> tail(const ProcessResult& r) {
        auto lines = lines_of(r.out);
        const auto summary = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("  sama ", 0) == 0;
        });
        return {summary, lines.end()};
    }

    LoopbackServer server_;
    LauncherHome home_;
    nlohmann::json manifest_;
    std::string game_name_ = "game";
};

std::map<std::string, std::string> numbered_files(int n) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%02d.txt", i);
        files[name] = "content " + std::to_string(i);
    }
    return files;
}

TEST_F(CheckFixture, TwentyNeededFilesAreListedWithoutTail) {
    publish(numbered_files(20));
    const auto r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = tail(r);
    ASSERT_EQ(lines.size(), 23u) << r.out;
    EXPECT_EQ(lines[0], "  sama 0 · perlu diperbarui 20");
    EXPECT_EQ(lines[1], "    hilang  f00.txt");
    EXPECT_EQ(lines[20], "    hilang  f19.txt");
    EXPECT_EQ(lines[21], "");
    EXPECT_EQ(lines[22], "  Tambahkan --update untuk memperbaiki.");
    // The progress line rewrites itself and is ended by the empty line before the summary.
    EXPECT_NE(r.out.find("\r  memeriksa 1/20"), std::string::npos);
    EXPECT_NE(r.out.find("\r  memeriksa 20/20\n  sama "), std::string::npos);
    EXPECT_FALSE(fs::exists(game() / "f00.txt"));
}

TEST_F(CheckFixture, TwentyOneNeededFilesEndWithTheRestCount) {
    publish(numbered_files(21));
    const auto r = run({"--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = tail(r);
    ASSERT_EQ(lines.size(), 22u) << r.out;
    EXPECT_EQ(lines[0], "  sama 0 · perlu diperbarui 21");
    EXPECT_EQ(lines[20], "    hilang  f19.txt");
    EXPECT_EQ(lines[21], "    … dan 1 lagi");
}

TEST_F(CheckFixture, ReasonsArePaddedAndCheckWinsOverUpdate) {
    publish({{"a.txt", "same"}, {"b.txt", "right"}, {"c.txt", "gone"}});
    write_file(game() / "a.txt", "same");
    write_file(game() / "b.txt", "wrong");
    const auto r = run({"--check", "--update"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {"  sama 1 · perlu diperbarui 2", "    beda    b.txt",
                                               "    hilang  c.txt"};
    EXPECT_EQ(tail(r), expected);
    EXPECT_EQ(read_file(game() / "b.txt"), "wrong");
    EXPECT_FALSE(fs::exists(game() / "c.txt"));
}

TEST_F(CheckFixture, UpdateRepairsAndTheNextCheckTrustsTheCache) {
    publish({{"data/one.bin", std::string(3000, 'x')},
             {"data/two.bin", "two"},
             {"data/three.bin", "three"},
             {"top.txt", "top"}},
            {"data"});
    write_file(game() / "top.txt", "tap");

    const auto repair = run({"--update"});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_EQ(tail(repair).front(), "  sama 0 · perlu diperbarui 4");
    EXPECT_EQ(lines_of(repair.out).back(), "  Selesai: 4 diperbarui, 0 gagal.");
    EXPECT_EQ(read_file(game() / "top.txt"), "top");
    EXPECT_EQ(read_file(game() / "data" / "one.bin"), std::string(3000, 'x'));

    const auto again = run({"--update"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(tail(again), std::vector<std::string>{"  sama 4 · perlu diperbarui 0"});

    // Same size, same time, other bytes: only a run that trusts the cache still calls it right.
    const fs::path two = game() / "data" / "two.bin";
    const auto stamp = file_time_ns(two);
    write_file(two, "TWO");
    set_file_time_ns(two, stamp);
    const auto cached = run({"--check"});
    EXPECT_EQ(tail(cached), std::vector<std::string>{"  sama 4 · perlu diperbarui 0"});
    const auto full = run({"--check", "--full"});
    EXPECT_EQ(tail(full), (std::vector<std::string>{"  sama 3 · perlu diperbarui 1",
                                                    "    beda    data/two.bin"}));
}

// Every name on the way is outside ASCII or holds blanks: the game folder, the files, the
// bundle's members and the hash cache's keys.
TEST_F(CheckFixture, UpdateIntoAFolderNamedWithBlanksAndLettersOutsideAscii) {
    game_name_ =
        "Vellmora Sp\xC3\xAD"
        "el \xC3\x84rger \xE6\xB8\xB8\xE6\x88\xB2";
    const std::string map = "d\xC3\xA1ta/k\xC3\xA4rte \xCE\xB1.bin";
    const std::string note = "n\xC3\xB6tes/\xE6\x96\x87\xE4\xBB\xB6 1.txt";
    publish({{map, std::string(5000, 'm')}, {note, "note"}, {"plain.txt", "plain"}},
            {"d\xC3\xA1ta"});

    const auto repair = run({"--update"});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_EQ(lines_of(repair.out).back(), "  Selesai: 3 diperbarui, 0 gagal.") << repair.out;
    EXPECT_EQ(read_file(game() / platform::path_from_utf8(map)), std::string(5000, 'm'));
    EXPECT_EQ(read_file(game() / platform::path_from_utf8(note)), "note");

    const auto again = run({"--check"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(tail(again), std::vector<std::string>{"  sama 3 · perlu diperbarui 0"});
    EXPECT_NE(read_file(game() / ".vel_launcher_cache.json").find("k\\u00e4rte"),
              std::string::npos);
}

TEST_F(CheckFixture, FailedFilesGiveReasonsAndStatusOne) {
    publish({{"kept.txt", "kept"}, {"lost.txt", "lost"}});
    fs::remove(content() / "lost.txt");
    const auto r = run({"--update"});
    EXPECT_EQ(r.status, 1) << r.out;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back(), "  Selesai: 1 diperbarui, 1 gagal.");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines[lines.size() - 3].rfind("  sebab: ", 0), 0u) << r.out;
    EXPECT_EQ(read_file(game() / "kept.txt"), "kept");
}

// Files the last version installed: --check lists those the next update takes away and those
// it leaves because the player changed them; a refused manifest takes nothing away.
TEST_F(CheckFixture, FilesTheLastVersionInstalledAreListedAndTakenAway) {
    publish({{"game.exe", "game 1"}, {"old.dll", "old"}, {"mod.cfg", "as shipped"}});
    ASSERT_EQ(run({"--update"}).status, 0);
    write_file(game() / "mod.cfg", "the player's own");
    write_file(game() / "notes.txt", "never listed");

    nlohmann::json v2 = manifest_;
    auto& files = v2["files"];
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const nlohmann::json& e) { return e["path"] != "game.exe"; }),
                files.end());
    server_.serve("/v2/manifest.json", v2.dump(), "application/json");
    server_.serve("/refused/manifest.json", R"({"files": "none"})", "application/json");
    const auto with = [&](const std::string& manifest, std::vector<std::string> args) {
        args.insert(args.end(), {"--manifest-url", server_.url(manifest), "--game-dir",
                                 platform::utf8_path(game())});
        return home_.run(args);
    };

    const auto check = with("/v2/manifest.json", {"--check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(tail(check), (std::vector<std::string>{
                               "  sama 1 · perlu diperbarui 0 · usang 1 · usang tapi diubah 1",
                               "    diubah  mod.cfg", "    usang   old.dll"}));

    EXPECT_EQ(with("/refused/manifest.json", {"--update"}).status, 1);
    EXPECT_EQ(read_file(game() / "old.dll"), "old");

    const auto update = with("/v2/manifest.json", {"--update"});
    EXPECT_EQ(update.status, 0) << update.err;
    const auto lines = lines_of(update.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  − old.dll"), lines.end()) << update.out;
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "  ! mod.cfg dibiarkan: sudah diubah sejak dipasang"),
        lines.end())
        << update.out;
    EXPECT_FALSE(fs::exists(game() / "old.dll"));
    EXPECT_EQ(read_file(game() / "mod.cfg"), "the player's own");
    EXPECT_EQ(read_file(game() / "notes.txt"), "never listed");

    // Taken away once: the next check has nothing of the last version left to list.
    EXPECT_EQ(tail(with("/v2/manifest.json", {"--check"})),
              std::vector<std::string>{"  sama 1 · perlu diperbarui 0"});
}

TEST_F(CheckFixture, UnlistedFilesAreCountedAndDeletedOnRequest) {
    publish({{"a.txt", "a"}});
    write_file(game() / "a.txt", "a");
    write_file(game() / "stray.log", "x");
    const auto without = run({"--update"});
    EXPECT_EQ(tail(without), std::vector<std::string>{"  sama 1 · perlu diperbarui 0"});

    const auto check = run({"--delete-extra"});
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(tail(check), (std::vector<std::string>{"  sama 1 · perlu diperbarui 0 · asing 1", "",
                                                     "  Tambahkan --update untuk memperbaiki."}));

    // The configuration switch works like the option; "false" is a set value.
    write_file(home_.dir() / "launcher.cfg.json", R"({"delete_extra": "false"})");
    const auto repair = run({"--update"});
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_EQ(lines_of(repair.out).back(), "  Selesai: 0 diperbarui, 0 gagal.");
    EXPECT_FALSE(fs::exists(game() / "stray.log"));
    EXPECT_TRUE(fs::exists(game() / "a.txt"));
}

// A file whose folder cannot be made fails alone; the other files, the deletions and the
// summary still come, and once the obstacle is gone (deleted as unlisted) a run repairs all.
TEST_F(CheckFixture, FolderThatCannotBeCreatedFailsThatFileAlone) {
    publish({{"data/x.txt", "x"}, {"z.txt", "z"}});
    write_file(game() / "data", "a file where a folder must go");
    write_file(game() / "stray.log", "s");
    struct Round {
        std::vector<std::string> args;
        int status;
        const char* last;
    };
    const Round rounds[] = {
        {{"--update"}, 1, "  Selesai: 1 diperbarui, 1 gagal."},
        {{"--update", "--delete-extra"}, 1, "  Selesai: 0 diperbarui, 1 gagal."},
        {{"--update"}, 0, "  Selesai: 1 diperbarui, 0 gagal."},
    };
    for (const auto& round : rounds) {
        const auto r = run(round.args);
        EXPECT_EQ(r.status, round.status) << r.out;
        EXPECT_EQ(r.err, "");
        const auto lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), round.last) << r.out;
        if (round.status == 1) {
            EXPECT_NE(
                std::find(lines.begin(), lines.end(), "  sebab: folder tujuan tidak bisa dibuat"),
                lines.end())
                << r.out;
        }
    }
    EXPECT_EQ(read_file(game() / "data" / "x.txt"), "x");
    EXPECT_EQ(read_file(game() / "z.txt"), "z");
    EXPECT_FALSE(fs::exists(game() / "stray.log"));
}

// A new player names a game folder that does not exist yet, nor its parents. A check (with or
// without --update beside it) and a run without --update leave the disk as it is and report
// every file missing; the update makes the folders, takes its lock there and installs all.
TEST_F(CheckFixture, UpdateIntoAFolderThatDoesNotExistYet) {
    publish({{"top.txt", "top"}, {"data/one.bin", std::string(3000, 'x')}, {"data/two.bin", "2"}},
            {"data"});
    game_name_ = "new/player/game";
    const fs::path first_missing = home_.scratch() / "new";
    const std::vector<std::string> readers[] = {{"--check"}, {}, {"--check", "--update"}};
    for (const auto& args : readers) {
        const auto r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(tail(r).front(), "  sama 0 · perlu diperbarui 3") << r.out;
        EXPECT_FALSE(fs::exists(first_missing));
    }

    const auto repair = run({"--update"});
    EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
    EXPECT_EQ(repair.err, "");
    EXPECT_EQ(lines_of(repair.out).back(), "  Selesai: 3 diperbarui, 0 gagal.") << repair.out;
    EXPECT_EQ(read_file(game() / "top.txt"), "top");
    EXPECT_EQ(read_file(game() / "data" / "one.bin"), std::string(3000, 'x'));
    EXPECT_TRUE(fs::exists(game() / ".vel_launcher.lock"));

    const auto again = run({"--check"});
    EXPECT_EQ(tail(again), std::vector<std::string>{"  sama 3 · perlu diperbarui 0"});
}

// A file where a folder on the way must go: the update says so, writes nothing and ends with 1.
TEST_F(CheckFixture, GameFolderThatCannotBeMadeEndsTheUpdate) {
    publish({{"top.txt", "top"}});
    write_file(home_.scratch() / "blocked", "a file where a folder must go");
    game_name_ = "blocked/game";
    const auto r = run({"--update"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.err.rfind("  Folder game tidak bisa dibuat: ", 0), 0u) << r.err;
    EXPECT_EQ(tail(r), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(read_file(home_.scratch() / "blocked"), "a file where a folder must go");
}

TEST_F(CheckFixture, EmptyFileListNeedsNothing) {
    server_.serve("/empty.json", R"({"files": [], "base_url": "http://127.0.0.1:1/"})");
    fs::create_directories(game());
    const auto r = home_.run(
        {"--update", "--manifest-url", server_.url("/empty.json"), "--game-dir", game().string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "  sama 0 · perlu diperbarui 0");
}

}  // namespace
}  // namespace vel::test
