/*
 * Checks choose_game_exe, which picks a game's program from a parsed manifest or, failing that, by
 * searching the game folder. Each row of CASES builds a fresh temporary folder, parses its
 * manifest if it has one, and compares the returned kind and, for Found, the full path. The rows
 * show two paths. A manifest name that climbs out, is absolute, is not text, is missing or is a
 * folder gives Incomplete without any search. An empty name or a launcher value that is not an
 * object falls back to the search.
 */
#include "update/game_exe.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using Kind = GameExe::Kind;

// One scenario: what the folder holds, the manifest if any, and the expected answer. found is read
// only when kind is Found, so the other rows leave it null.
struct Case {
    const char* name;
    std::optional<const char*> manifest;  // JSON text; nothing: no manifest held
    std::vector<const char*> files;       // created in the game folder ("x/" makes a folder)
    Kind kind;
    const char* found;  // Found: the path relative to the game folder
};

const Case CASES[] = {
    {"manifest names a nested file",
     R"({"launcher": {"exe": "bin/Game.exe"}})",
     {"bin/Game.exe", "Other.exe"},
     Kind::Found,
     "bin/Game.exe"},
    {"manifest name with backslashes",
     R"({"launcher": {"exe": "bin\\Game.exe"}})",
     {"bin/Game.exe"},
     Kind::Found,
     "bin/Game.exe"},
    {"manifest name that climbs out",
     R"({"launcher": {"exe": "../Game.exe"}})",
     {"Game.exe"},
     Kind::Incomplete,
     nullptr},
    {"manifest name that is absolute",
     R"({"launcher": {"exe": "/bin/sh"}})",
     {"Game.exe"},
     Kind::Incomplete,
     nullptr},
    {"manifest name that is no text",
     R"({"launcher": {"exe": 7}})",
     {"Game.exe"},
     Kind::Incomplete,
     nullptr},
    {"manifest name whose file is missing: no search",
     R"({"launcher": {"exe": "Game.exe"}})",
     {"Other.exe"},
     Kind::Incomplete,
     nullptr},
    {"manifest name that is a folder",
     R"({"launcher": {"exe": "Game.exe"}})",
     {"Game.exe/"},
     Kind::Incomplete,
     nullptr},
    {"exe not set: search", R"({"launcher": {"exe": ""}})", {"Zeta.exe"}, Kind::Found, "Zeta.exe"},
    {"launcher not an object: search",
     R"({"launcher": "Game.exe"})",
     {"Zeta.exe"},
     Kind::Found,
     "Zeta.exe"},
    {"upper case sorts first; launchers never",
     std::nullopt,
     {"alpha.exe", "Zeta.exe", "MyLauncher.exe", "LAUNCHER.EXE"},
     Kind::Found,
     "Zeta.exe"},
    {"suffix in any case", std::nullopt, {"game.EXE", "readme.txt"}, Kind::Found, "game.EXE"},
    {"code point order, not letters",
     std::nullopt,
     {"\xc3\x89t\xc3\xa9.exe", "z.exe"},
     Kind::Found,
     "z.exe"},
    {"a folder named like a program is picked, then incomplete",
     std::nullopt,
     {"A.exe/", "B.exe"},
     Kind::Incomplete,
     nullptr},
    {"nothing suitable",
     std::nullopt,
     {"readme.txt", "game.exe.bak", "launcher.exe"},
     Kind::None,
     nullptr},
    {"empty folder", std::nullopt, {}, Kind::None, nullptr},
};

TEST(GameExe, Choice) {
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        test::TempDir dir{"vel-game"};
        for (std::string f : c.files) {
            // A trailing slash makes a folder, so a case can put a folder where a program name is
            // expected.
            if (f.back() == '/') {
                fs::create_directories(dir / f);
            } else {
                // The name goes through std::u8string so its bytes are taken as UTF-8 when the
                // path is built, which the non-ASCII case relies on.
                test::write_file(dir / fs::path(std::u8string(f.begin(), f.end())), "x");
            }
        }
        std::optional<Manifest> manifest;
        if (c.manifest) manifest = Json::parse(*c.manifest);
        // nullptr means no manifest at all, which differs from a manifest whose launcher entry is
        // empty or malformed.
        const GameExe got = choose_game_exe(manifest ? &*manifest : nullptr, dir.path());
        EXPECT_EQ(got.kind, c.kind);
        if (c.kind == Kind::Found) {
            EXPECT_EQ(got.path, dir / c.found);
        }
    }
}

TEST(GameExe, FolderThatCannotBeListedNamesNothing) {
    test::TempDir dir{"vel-game"};
    // A folder that does not exist gives None, not Incomplete or an error.
    EXPECT_EQ(choose_game_exe(nullptr, dir / "missing").kind, Kind::None);
}

}  // namespace
}  // namespace vel
