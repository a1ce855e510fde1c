// Files the last version installed: what an update takes away when a new manifest no longer
// lists them, what it leaves, and when it touches nothing at all.
#include "update/dropped.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/constants.hpp"
#include "core/hashing/sha256.hpp"
#include "support/temp_dir.hpp"
#include "update/apply.hpp"
#include "update/installed.hpp"
#include "update/plan.hpp"

namespace vel {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

Json element(const std::string& rel, const std::string& content) {
    return {{"path", rel}, {"sha256", sha256_hex(content)}, {"size", content.size()}};
}

// Version 1 lists these; every case installs them first and remembers it.
const std::vector<std::pair<std::string, std::string>> V1 = {
    {"game.exe", "game 1"}, {"old.dll", "old library"}, {"sub/old.dat", "old data"}};

Json v2_manifest() {
    return {{"files", {element("game.exe", "game 1")}}, {"base_url", "http://127.0.0.1:9/"}};
}

struct Case {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& outside)> arrange;
    std::function<Json()> manifest;  // the new version
    std::vector<std::string> removed;
    std::vector<std::string> kept_lines;  // paths reported as kept
    bool record_replaced;                 // the record now lists the new version
    bool sub_stays = false;               // sub/ holds something else: it stays
};

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

TEST(DroppedFiles, RemovedKeptAndUntouched) {
    const auto nothing = [](const fs::path&, const fs::path&) {};
    const auto link = [](const fs::path& at, const fs::path& to, bool folder) {
        fs::remove_all(at);
        if (folder) {
            fs::create_directory_symlink(to, at);
        } else {
            fs::create_symlink(to, at);
        }
    };
    const std::vector<Case> cases = {
        {"listed then dropped and unchanged",
         nothing,
         v2_manifest,
         {"old.dll", "sub/old.dat"},
         {},
         true},
        {"dropped but changed by the player",
         [](const fs::path& game, const fs::path&) { write_file(game / "old.dll", "mine"); },
         v2_manifest,
         {"sub/old.dat"},
         {"old.dll"},
         true},
        {"the emptied folder also holds the player's file",
         [](const fs::path& game, const fs::path&) { write_file(game / "sub" / "mine.txt", "x"); },
         v2_manifest,
         {"old.dll", "sub/old.dat"},
         {},
         true,
         true},
        // (A file no version listed, save.dat, stays in every case.)
        {"still listed by the new version",
         nothing,
         [] {
             Json m = v2_manifest();
             m["files"].push_back(element("old.dll", "old library"));
             m["files"].push_back(element("sub/old.dat", "old data"));
             return m;
         },
         {},
         {},
         true},
        {"a manifest whose only element is rejected",
         nothing,
         [] {
             Json m = v2_manifest();
             m["files"] = {{{"path", "game.exe"}, {"sha256", "not a digest"}}};
             return m;
         },
         {},
         {},
         false},
        {"an empty manifest",
         nothing,
         [] {
             Json m = v2_manifest();
             m["files"] = Json::array();
             return m;
         },
         {},
         {},
         false},
        {"the run failed before applying (no base address)",
         nothing,
         [] {
             Json m = v2_manifest();
             m.erase("base_url");
             return m;
         },
         {},
         {},
         false},
        {"a link in place of the file, to a copy of it",
         [&](const fs::path& game, const fs::path& outside) {
             write_file(outside / "old.dll", "old library");
             link(game / "old.dll", outside / "old.dll", false);
         },
         v2_manifest,
         {"sub/old.dat"},
         {"old.dll"},
         true},
        {"a link on the way, to a folder holding a copy",
         [&](const fs::path& game, const fs::path& outside) {
             write_file(outside / "old.dat", "old data");
             link(game / "sub", outside, true);
         },
         v2_manifest,
         {"old.dll"},
         {"sub/old.dat"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp{"vel-dropped"};
        const fs::path game = tmp / "game";
        const fs::path outside = tmp / "outside";
        fs::create_directories(outside);
        Json v1 = {{"files", Json::array()}};
        for (const auto& [rel, content] : V1) {
            write_file(game / rel, content);
            v1["files"].push_back(element(rel, content));
        }
        write_file(game / "save.dat", "the player's");  // no version lists it
        ASSERT_FALSE(store_installed(game, Manifest(v1)));
        try {
            c.arrange(game, outside);
        } catch (const fs::filesystem_error& e) {
            GTEST_SKIP() << "no links here: " << e.what();
        }
        const std::string record_before = read_file(game / std::string(INSTALLED_NAME));

        const Manifest v2 = c.manifest();
        HashCache cache(game / std::string(CACHE_NAME));
        const std::optional<PlanRecord> plan = plan_update(v2, game, cache);
        ASSERT_TRUE(plan);
        std::vector<std::string> lines;
        ApplyOptions options;
        options.log = [&](const std::string& line, std::string_view) { lines.push_back(line); };
        apply_update(*plan, v2, game, {}, cache, options);

        for (const auto& [rel, content] : V1) {
            const bool removed =
                std::find(c.removed.begin(), c.removed.end(), rel) != c.removed.end();
            EXPECT_EQ(is_file(game / rel), !removed) << rel;
            const bool reported =
                std::find(lines.begin(), lines.end(), "  − " + rel) != lines.end();
            EXPECT_EQ(reported, removed) << rel;
            const bool kept =
                std::find(c.kept_lines.begin(), c.kept_lines.end(), rel) != c.kept_lines.end();
            EXPECT_EQ(
                std::find(lines.begin(), lines.end(),
                          "  ! " + rel + " dibiarkan: sudah diubah sejak dipasang") != lines.end(),
                kept)
                << rel;
        }
        EXPECT_EQ(read_file(game / "save.dat"), "the player's");
        // The folder only a removed file kept goes with it; a link in its place stays.
        const bool sub_emptied =
            std::find(c.removed.begin(), c.removed.end(), "sub/old.dat") != c.removed.end();
        EXPECT_EQ(is_file(game / "sub"), !sub_emptied || c.sub_stays);
        // Nothing is ever deleted through a link: what the links point at stays.
        if (is_file(outside / "old.dll")) {
            EXPECT_EQ(read_file(outside / "old.dll"), "old library");
        }
        if (is_file(outside / "old.dat")) {
            EXPECT_EQ(read_file(outside / "old.dat"), "old data");
        }
        const std::string record_after = read_file(game / std::string(INSTALLED_NAME));
        if (c.record_replaced) {
            std::vector<std::string> listed;
            ASSERT_TRUE(read_installed(game, [&](std::string_view path, const DigestBytes&) {
                listed.emplace_back(path);
            }));
            std::vector<std::string> expected;
            const Json doc = c.manifest();
            for (const Json& e : doc["files"]) expected.push_back(e["path"]);
            EXPECT_EQ(listed, expected);
        } else {
            EXPECT_EQ(record_after, record_before);
        }
    }
}

// A folder found to hold exactly what the manifest lists counts as installed from it, so that
// the next version's drops are known even when no update ran since the record began.
TEST(DroppedFiles, AFolderFoundCompleteIsRemembered) {
    TempDir tmp{"vel-dropped"};
    const fs::path game = tmp / "game";
    Json v1 = {{"files", Json::array()}};
    for (const auto& [rel, content] : V1) {
        write_file(game / rel, content);
        v1["files"].push_back(element(rel, content));
    }
    HashCache cache(game / std::string(CACHE_NAME));
    ASSERT_TRUE(plan_update(Manifest(v1), game, cache));
    std::vector<std::string> listed;
    ASSERT_TRUE(read_installed(
        game, [&](std::string_view path, const DigestBytes&) { listed.emplace_back(path); }));
    EXPECT_EQ(listed, (std::vector<std::string>{"game.exe", "old.dll", "sub/old.dat"}));

    // A folder that still lacks a file is not: nothing is remembered from it.
    write_file(game / std::string(INSTALLED_NAME), "vel-installed 1\n");
    fs::remove(game / "old.dll");
    ASSERT_TRUE(plan_update(Manifest(v1), game, cache));
    EXPECT_EQ(read_file(game / std::string(INSTALLED_NAME)), "vel-installed 1\n");
}

// A record that is not wholly of the launcher's form counts for nothing: no file is removed
// on the word of a damaged or foreign file.
TEST(DroppedFiles, ARecordOfAnotherFormRemembersNothing) {
    const std::string line = std::string(sha256_hex("x")) + " a.txt\n";
    const std::string bad[] = {
        "",
        line,                                                     // no first line
        "vel-installed 2\n" + line,                               // another form
        "vel-installed 1\n" + line.substr(0, 70),                 // cut short
        "vel-installed 1\n" + std::string(64, 'A') + " a.txt\n",  // not lower case
        "vel-installed 1\n" + std::string(sha256_hex("x")) + " ../a.txt\n",
        "vel-installed 1\n" + std::string(sha256_hex("x")) + " a//b.txt\n",
    };
    TempDir tmp{"vel-dropped"};
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        write_file(tmp / std::string(INSTALLED_NAME), text);
        EXPECT_FALSE(read_installed(tmp.path(), [](std::string_view, const DigestBytes&) {}));
    }
    write_file(tmp / std::string(INSTALLED_NAME), "vel-installed 1\n" + line);
    int seen = 0;
    EXPECT_TRUE(read_installed(tmp.path(), [&](std::string_view path, const DigestBytes& d) {
        EXPECT_EQ(path, "a.txt");
        const auto hex = digest_hex(d);
        EXPECT_EQ(std::string(hex.data(), hex.size()), sha256_hex("x"));
        ++seen;
    }));
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace vel
