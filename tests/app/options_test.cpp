/*
 * Checks parse_options against argparse-style behaviour: its exact error messages, and when help
 * and version win over other arguments. It also covers unique-prefix matching of long options,
 * last-value-wins, and which dash-leading strings count as values. The bounds on --jobs, the unit
 * suffixes of --limit-rate and the exact wrapping of the usage and help texts are checked as well.
 */
#include "app/options.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel {
namespace {

using Kind = ParseResult::Kind;

// One table row: the arguments, the expected result kind and, for Kind::Error, the exact message;
// other kinds expect an empty error.
struct ParseCase {
    std::vector<std::string> args;
    Kind kind;
    std::string error;  // Kind::Error
};

// Errors about prefixes and missing values are found before any option acts. Unknown arguments are
// reported only after every option ran, which is why a later -h or --version still wins over
// --bogus.
TEST(Options, ErrorsAndHelpUseArgparseWording) {
    const std::vector<ParseCase> cases = {
        {{"--u"}, Kind::Error, "ambiguous option: --u could match --update, --urls"},
        {{"--u=x"}, Kind::Error, "ambiguous option: --u=x could match --update, --urls"},
        {{"--check", "--bogus"}, Kind::Error, "unrecognized arguments: --bogus"},
        {{"extra"}, Kind::Error, "unrecognized arguments: extra"},
        {{"a", "--check", "b"}, Kind::Error, "unrecognized arguments: a b"},
        {{"-x"}, Kind::Error, "unrecognized arguments: -x"},
        {{"--manifest-url"}, Kind::Error, "argument --manifest-url: expected one argument"},
        {{"--game-dir", "--check"}, Kind::Error, "argument --game-dir: expected one argument"},
        {{"--check=1"}, Kind::Error, "argument --check: ignored explicit argument '1'"},
        {{"-hx"}, Kind::Error, "argument -h/--help: ignored explicit argument 'x'"},
        // The classification pass finds an ambiguity before any option acts, -h included.
        {{"-h", "--u"}, Kind::Error, "ambiguous option: --u could match --update, --urls"},
        {{"--manifest-url", "-h"}, Kind::Error, "argument --manifest-url: expected one argument"},
        {{"--game-dir", "--", "x"}, Kind::Error, "argument --game-dir: expected one argument"},
        {{"--", "x"}, Kind::Error, "unrecognized arguments: -- x"},
        {{"-h"}, Kind::Help, ""},
        {{"--help"}, Kind::Help, ""},
        {{"--he"}, Kind::Help, ""},
        {{"-hh"}, Kind::Help, ""},
        // Help acts when reached; unknown arguments are only judged at the end.
        {{"--bogus", "-h"}, Kind::Help, ""},
        {{"-h", "--manifest-url"}, Kind::Help, ""},
        {{"--version"}, Kind::Version, ""},
        {{"--vers"}, Kind::Version, ""},
        {{"--check", "--version", "--bogus"}, Kind::Version, ""},
        {{"--version=1"}, Kind::Error, "argument --version: ignored explicit argument '1'"},
    };
    for (const auto& c : cases) {
        const ParseResult r = parse_options(c.args);
        std::string joined;
        // The arguments joined with blanks label a failing row, since the table has no names.
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(r.kind, c.kind) << joined;
        EXPECT_EQ(r.error, c.error) << joined;
    }
}

TEST(Options, ValuesPrefixesAndLastWins) {
    const ParseResult r =
        parse_options({"--up", "--ch", "--manifest-url", "http://a/m.json", "--man=http://b/m.json",
                       "--game-dir=g1", "--game", "g2", "--del", "--f", "--ur"});
    ASSERT_EQ(r.kind, Kind::Ok) << r.error;
    EXPECT_TRUE(r.options.update);
    EXPECT_TRUE(r.options.check);
    EXPECT_EQ(r.options.manifest_url, "http://b/m.json");
    EXPECT_EQ(r.options.game_dir, "g2");
    EXPECT_TRUE(r.options.delete_extra);
    EXPECT_TRUE(r.options.full);
    EXPECT_TRUE(r.options.urls);
}

TEST(Options, ValueFormsArgparseAccepts) {
    struct Case {
        std::vector<std::string> args;
        std::string game_dir;
    };
    // A value beginning with '-' is taken when it looks like a negative number or holds a blank. A
    // value joined by '=' is taken as is, even when empty or when it spells an option.
    const std::vector<Case> cases = {
        {{"--game-dir="}, ""},             // explicitly empty
        {{"--game-dir", "-5"}, "-5"},      // looks like a negative number
        {{"--game-dir", "-a b"}, "-a b"},  // a blank makes it an argument
        {{"--game-dir", "a=b"}, "a=b"},
        {{"--game-dir=--check"}, "--check"},
    };
    for (const auto& c : cases) {
        const ParseResult r = parse_options(c.args);
        ASSERT_EQ(r.kind, Kind::Ok) << c.args[0] << " " << r.error;
        EXPECT_EQ(r.options.game_dir, c.game_dir);
    }
    // Without these options manifest_url stays unset and the flags stay false.
    const ParseResult none = parse_options({"--check"});
    EXPECT_FALSE(none.options.manifest_url.has_value());
    EXPECT_FALSE(none.options.update || none.options.urls || none.options.full);
}

// Continuation lines are indented 20 columns, the width of "usage: vel_launcher ", and options are
// never split across lines.
TEST(Options, UsageWrapsLikeArgparseAtEightyColumns) {
    EXPECT_EQ(usage_text(),
              "usage: vel_launcher [-h] [--version] [--check] [--update]\n"
              "                    [--manifest-url MANIFEST_URL] [--game-dir GAME_DIR]\n"
              "                    [--delete-extra] [--full] [--urls] [--jobs N]\n"
              "                    [--limit-rate RATE]\n");
    // error_text is the usage followed by a single "vel_launcher: error: " line.
    EXPECT_EQ(error_text("unrecognized arguments: x"),
              usage_text() + "vel_launcher: error: unrecognized arguments: x\n");
}

TEST(Options, HelpListsOptionsInArgparseColumns) {
    // Option names take a 24-column field. A name too long for it, like --manifest-url
    // MANIFEST_URL, stands on its own line, and wrapped help continues at column 24.
    EXPECT_EQ(help_text(),
              usage_text() +
                  "\n"
                  "options:\n"
                  "  -h, --help            show this help message and exit\n"
                  "  --version             show program's version number and exit\n"
                  "  --check               periksa saja\n"
                  "  --update              periksa lalu perbaiki\n"
                  "  --manifest-url MANIFEST_URL\n"
                  "  --game-dir GAME_DIR\n"
                  "  --delete-extra\n"
                  "  --full                abaikan cache, hitung ulang hash semua berkas\n"
                  "  --urls                cetak semua URL yang akan dipakai lalu berhenti;\n"
                  "                        berguna untuk memastikan base_url dan nama bundel\n"
                  "                        benar\n"
                  "  --jobs N              unduh N berkas sekaligus (bawaan 16; 1: satu per satu)\n"
                  "  --limit-rate RATE     batasi kecepatan unduh seluruhnya, misalnya 500K atau\n"
                  "                        4M per detik\n");
}

TEST(Options, JobsAndRateTakeCheckedValues) {
    struct Case {
        std::vector<std::string> args;
        std::optional<unsigned> jobs;
        std::optional<std::uint64_t> rate;
        std::string error;
    };
    // Rate suffixes count in powers of 1024 in either letter case: 500K is 512000, 4M is 4194304,
    // 1.5m is 1572864 (3 << 19), and a bare number is taken as is. --jobs must be 1 to 64, and a
    // rate of 0 is invalid.
    const std::vector<Case> cases = {
        {{"--jobs", "3"}, 3u, std::nullopt, ""},
        {{"--jobs=1", "--limit-rate", "500K"}, 1u, 500u * 1024, ""},
        {{"--limit-rate=4M"}, std::nullopt, 4u << 20, ""},
        {{"--limit-rate", "1.5m"}, std::nullopt, 3u << 19, ""},
        {{"--limit-rate", "2048"}, std::nullopt, 2048u, ""},
        {{"--jobs", "x"}, std::nullopt, std::nullopt, "argument --jobs: invalid int value: 'x'"},
        {{"--jobs", "0"}, std::nullopt, std::nullopt, "argument --jobs: harus antara 1 dan 64"},
        {{"--jobs", "65"}, std::nullopt, std::nullopt, "argument --jobs: harus antara 1 dan 64"},
        {{"--jobs"}, std::nullopt, std::nullopt, "argument --jobs: expected one argument"},
        {{"--limit-rate", "fast"},
         std::nullopt,
         std::nullopt,
         "argument --limit-rate: invalid rate value: 'fast'"},
        {{"--limit-rate", "0"},
         std::nullopt,
         std::nullopt,
         "argument --limit-rate: invalid rate value: '0'"},
    };
    for (const auto& c : cases) {
        const ParseResult r = parse_options(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.error, c.error);
        // Rows that expect an error check only its message; jobs and rate are not compared.
        if (!c.error.empty()) continue;
        EXPECT_EQ(r.options.jobs, c.jobs);
        EXPECT_EQ(r.options.limit_rate, c.rate);
    }
}

}  // namespace
}  // namespace vel
