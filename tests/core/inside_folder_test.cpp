/*
 * Tests for prepare_folders and link_on_way, run against a game folder that holds a real folder, a
 * plain file and a symbolic link to a folder outside it. prepare_folders is expected to create the
 * parent folders of a relative path under the game folder. When it cannot, it returns a failure
 * text instead, and the test checks the start of that text and the part after its first '|'. Each
 * case also checks that nothing was written through the link.
 */
#include "core/files/inside_folder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

// A game folder with a link to a folder outside, a file standing where a folder should be,
// and a real folder.
struct Ground {
    // tmp is declared first because members are initialised in declaration order and outside and
    // game are built from it.
    test::TempDir tmp;
    fs::path outside = tmp / "outside";
    fs::path game = tmp / "game";
    Ground() {
        fs::create_directories(outside);
        fs::create_directories(game / "real");
        // Anything written through this link would land in outside, which every case then checks
        // is still empty.
        fs::create_directory_symlink(outside, game / "linked");
        test::write_file(game / "plain", "x");
    }
};

TEST(InsideFolder, PrepareFoldersCreatesOnlyRealFoldersInside) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    struct Case {
        std::string rel;
        // failure_start must be a prefix of the returned text; friendly must equal everything
        // after its first '|'.
        const char* failure_start;  // nullptr: ready
        const char* friendly;
    };
    const std::vector<Case> cases = {
        {"top.bin", nullptr, nullptr},
        {"real/a.bin", nullptr, nullptr},
        {"new/deeper/a.bin", nullptr, nullptr},
        {"linked/a.bin", "'linked' adalah tautan", "ada tautan di dalam folder game"},
        {"linked/sub/a.bin", "'linked' adalah tautan", "ada tautan di dalam folder game"},
        {"plain/a.bin", "folder tidak bisa dibuat ([Errno 20]", "folder tujuan tidak bisa dibuat"},
        {"real/plain2/a.bin", nullptr, nullptr},
        {std::string(300, 'n') + "/a.bin", "folder tidak bisa dibuat ([Errno 36]",
         "folder tujuan tidak bisa dibuat"},
    };
    for (const auto& c : cases) {
        // A fresh Ground for each case keeps folders made by one case, such as new/deeper, from
        // changing the next one.
        Ground g;
        const auto failure = prepare_folders(g.game, c.rel);
        if (!c.failure_start) {
            // The streamed *failure is evaluated only when the check fails, which is exactly when
            // a failure text exists.
            EXPECT_EQ(failure, std::nullopt) << c.rel << ": " << *failure;
            EXPECT_TRUE(fs::is_directory((g.game / c.rel).parent_path())) << c.rel;
        } else {
            ASSERT_TRUE(failure.has_value()) << c.rel;
            // rfind with start position 0 can only match at 0, so this tests that the text begins
            // with the prefix.
            EXPECT_EQ(failure->rfind(c.failure_start, 0), 0u) << *failure;
            // If there is no '|', find returns npos, npos + 1 wraps to 0, and the whole text is
            // compared.
            EXPECT_EQ(failure->substr(failure->find('|') + 1), c.friendly) << *failure;
        }
        EXPECT_TRUE(fs::is_empty(g.outside)) << c.rel;
    }
}

TEST(InsideFolder, LinkOnWay) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    Ground g;
    EXPECT_EQ(link_on_way(g.game, "real/a.bin"), std::nullopt);
    EXPECT_EQ(link_on_way(g.game, "missing/a.bin"), std::nullopt);
    // Only the folders leading to the entry are examined, so a path whose last part is the link
    // passes.
    EXPECT_EQ(link_on_way(g.game, "linked"), std::nullopt);  // the entry itself may be a link
    EXPECT_TRUE(link_on_way(g.game, "linked/a.bin").has_value());
}

TEST(InsideFolder, TheGameFolderItselfMayBeALink) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    Ground g;
    fs::create_directory_symlink(g.game, g.tmp / "game-link");
    // A link given as the game folder itself is accepted, and the new folder appears in its
    // target.
    EXPECT_EQ(prepare_folders(g.tmp / "game-link", "new/a.bin"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(g.game / "new"));
}

}  // namespace
}  // namespace vel
