#include "core/paths/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;

struct RelCase {
    std::string input;
    std::optional<std::string> expected;
};

TEST(SafeRelpath, Table) {
    const std::vector<RelCase> cases = {
        {"data\\maps\\a.bin", "data/maps/a.bin"},
        {"  ./data//maps/a.bin \t", "data/maps/a.bin"},
        {"\xE3\x80\x80x/y\xC2\xA0\n", "x/y"},  // U+3000 and U+00A0 count as white space
        {"a/b/", "a/b"},
        {"a/./b", "a/b"},
        {"/etc/x", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"D:/games/x", std::nullopt},
        {"d:x", std::nullopt},
        {" C:x", std::nullopt},  // trimmed before the drive test
        {"1:x", std::nullopt},   // ":" names an alternate data stream on Windows
        {"ab:c", std::nullopt},
        {"x/D:x", std::nullopt},
        {"a/../b", std::nullopt},
        {"..", std::nullopt},
        {"a/..", std::nullopt},
        {"a/:/b", std::nullopt},
        {"a/*/b", std::nullopt},
        {"a/?", std::nullopt},
        {"a/b:c", std::nullopt},
        {"a/*.dat", std::nullopt},
        {"a/what?", std::nullopt},
        {"a/ ../b", std::nullopt},  // ends in a dot, which Windows drops
        {"a/.../b", std::nullopt},
        {"data/CON.txt", std::nullopt},  // a device name (more in PortableSegment)
        {"a/.hidden/b c.txt", "a/.hidden/b c.txt"},
        {"a/b\0c"s, std::nullopt},
        {"\0"s, std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
        {"   ", std::nullopt},
        {"Data/Ä.TXT", "Data/Ä.TXT"},  // case and non-ASCII unchanged
        // Control characters left after trimming (they could drive a terminal when printed).
        {"a/\x1b]0;owned\x07b", std::nullopt},  // OSC: retitles the terminal
        {"\x1b[2Jx", std::nullopt},             // clears the screen
        {"a\tb", std::nullopt},
        {"a\x7f", std::nullopt},  // DEL
        {"a/\xC2\x9B"
         "2J",
         std::nullopt},                // C1 CSI
        {"a/\xC2\x80", std::nullopt},  // first of C1
        {"a/\xC2\xA9", "a/\xC2\xA9"},  // U+00A9 is no control
        {"\tdata/x\n", "data/x"},      // white space at the ends is still trimmed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_relpath(std::string_view(c.input)), c.expected) << "input: " << c.input;
        EXPECT_EQ(safe_relpath(Json(c.input)), c.expected) << "json input: " << c.input;
    }
}

TEST(SafeRelpath, RefusesValuesThatAreNotText) {
    for (const Json& value : {Json(5), Json(nullptr), Json::object({{"a", "b"}}),
                              Json::array({"a"}), Json(true), Json(1.5)}) {
        EXPECT_EQ(safe_relpath(value), std::nullopt) << value.dump();
    }
}

TEST(ResolveIn, StaysInsideTheRoot) {
    test::TempDir tmp;
    const fs::path root = tmp / "game";

    EXPECT_EQ(resolve_in(root, "data/a.bin"), root / "data" / "a.bin");
    EXPECT_EQ(resolve_in(root, "a/../b"), root / "b");
    EXPECT_EQ(resolve_in(root, "."), root);
    EXPECT_EQ(resolve_in(root, "a/.."), root);
    EXPECT_EQ(resolve_in(root / "", "x"), root / "x");  // trailing separator on the root
    EXPECT_EQ(resolve_in(root, "a/ ../b"), root / "a" / " .." / "b");

    EXPECT_EQ(resolve_in(root, ".."), std::nullopt);
    EXPECT_EQ(resolve_in(root, "../game2/x"), std::nullopt);  // sibling with the same prefix
    EXPECT_EQ(resolve_in(root, "../game"), root);             // back in through the parent
    EXPECT_EQ(resolve_in(root, "/etc/passwd"), std::nullopt);
    EXPECT_EQ(resolve_in(root, root / "inside"), root / "inside");  // absolute, but inside
}

TEST(ResolveIn, RelativeRootIsTakenFromTheWorkingDirectory) {
    const auto resolved = resolve_in("some-root", "x/y");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, (fs::current_path() / "some-root" / "x" / "y").lexically_normal());
}

TEST(ResolveIn, FileSystemRootAcceptsFilesBelowIt) {
    // A root that ends in a separator is its own prefix: "/x" lies inside "/" (on Windows
    // "/" is the current drive's root, such as "Z:\").
    const fs::path root = fs::absolute("/");
    EXPECT_EQ(resolve_in("/", "x"), root / "x");
    EXPECT_EQ(resolve_in("/", "."), root);
}

TEST(QuietRemove, RemovesFilesAndIgnoresFailures) {
    test::TempDir tmp;
    const auto file = tmp / "f.part";
    test::write_file(file, "x");
    _quiet_remove(file);
    EXPECT_FALSE(fs::exists(file));

    _quiet_remove(tmp / "missing");  // returns quietly

    fs::create_directory(tmp / "folder");
    _quiet_remove(tmp / "folder");  // a folder is not a file: left alone
    EXPECT_TRUE(fs::is_directory(tmp / "folder"));
}

}  // namespace
}  // namespace vel
