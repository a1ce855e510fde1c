#include "core/paths/portable_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/paths/paths.hpp"

namespace vel {
namespace {

struct SegmentCase {
    std::string segment;
    bool portable;
};

// Names a Windows folder cannot hold as ordinary files are refused on every platform, so
// that one manifest installs the same files everywhere.
TEST(PortableSegment, Table) {
    const std::vector<SegmentCase> cases = {
        {"readme.txt", true},
        {".hidden", true},
        {"with space.txt", true},
        {"Ärger ünd Ölung.dat", true},
        {"CON", false},
        {"con", false},
        {"Con.txt", false},
        {"nul.tar.gz", false},
        {"NUL .txt", false},  // blanks before the dot do not hide the device
        {"PRN", false},
        {"aux.log", false},
        {"CONIN$", false},
        {"conout$.txt", false},
        {"COM1", false},
        {"com9.bin", false},
        {"COM0", false},
        {"LPT1", false},
        {"lpt9.txt", false},
        {"COM\xC2\xB9", false},  // superscript one
        {"LPT\xC2\xB3.x", false},
        {"COM10", true},
        {"LPT", true},
        {"COMA", true},
        {"CONSOLE", true},
        {"icon", true},
        {"nul_file", true},
        {"x.con", true},  // the device name only counts before the first dot
        {"name.", false},
        {"name ", false},
        {"...", false},
        {"a:b", false},
        {"a<b", false},
        {"a>b", false},
        {"say \"hi\"", false},
        {"a|b", false},
        {"what?", false},
        {"*.dat", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_portable_segment(c.segment), c.portable) << "segment: " << c.segment;
        // The same name in a folder, through the path rule (which drops empty segments).
        if (c.segment.empty()) continue;
        EXPECT_EQ(safe_relpath("data/" + c.segment + "/x").has_value(), c.portable)
            << "path: data/" << c.segment << "/x";
    }
}

TEST(FileNameKey, FoldsCaseTheWayWindowsComparesNames) {
    const std::vector<std::pair<std::string, std::string>> same = {
        {"data/a.bin", "DATA/A.BIN"},
        {"Data/Ärger.txt", "data/ärger.txt"},
        {"\xCE\xA3\xCE\xB5", "\xCF\x83\xCE\x95"},  // Greek capital and small sigma, epsilon
    };
    for (const auto& [a, b] : same) EXPECT_EQ(file_name_key(a), file_name_key(b)) << a;
    const std::vector<std::pair<std::string, std::string>> different = {
        {"data/a.bin", "data/b.bin"},
        {"stra\xC3\x9F"
         "e",
         "strasse"},  // no full case folding: NTFS keeps them apart
        {"a.bin", "a.bin "},
    };
    for (const auto& [a, b] : different) EXPECT_NE(file_name_key(a), file_name_key(b)) << a;
    EXPECT_EQ(file_name_key("x\xFFy"), "X\xFFY");  // bytes that are not UTF-8 stay as they are
}

TEST(EqualsIgnoringAsciiCase, OnlyAsciiLettersFold) {
    EXPECT_TRUE(equals_ignoring_ascii_case("Launcher.CFG.json", "launcher.cfg.JSON"));
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä
    EXPECT_FALSE(equals_ignoring_ascii_case("ab", "abc"));
    EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
}

}  // namespace
}  // namespace vel
