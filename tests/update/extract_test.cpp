/*
 * Tests extract_members, which reads a zip bundle and writes into the game folder only the members
 * named in a WantedMap, checking each against its manifest digest and, when given, its size. Each
 * test builds an archive with ZipBuilder, sometimes damages it with the zip_ helpers, fills a
 * WantedMap through entry_for, then checks the result's done and failed lists, the files left on
 * disk and the log lines. A member that fails is recorded in failed with a reason string while the
 * others go on; only an archive that cannot be used at all throws ExtractError. The last test
 * checks how WantedMap::put orders its entries.
 */
#include "update/extract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace vel {
namespace {

using test::TempDir;
using test::ZipBuilder;
namespace fs = std::filesystem;

// Builds the entry a member must match: the path plus the SHA-256 of content. With sized false the
// size stays unset, so only the digest can reject the member, which the wrong-content and
// understated-size tests rely on.
FileEntry entry_for(std::string path, std::string_view content, bool sized = true) {
    FileEntry e;
    e.path = std::move(path);
    e.sha256 = sha256_hex(content);
    if (sized) e.size = static_cast<std::int64_t>(content.size());
    return e;
}

// Collects each log message with its second argument, so tests can compare the exact lines
// emitted. The sink captures this, so a LogLines must outlive any extraction that was given its
// sink.
struct LogLines {
    std::vector<std::pair<std::string, std::string>> lines;
    LogSink sink() {
        return [this](const std::string& m, std::string_view c) { lines.emplace_back(m, c); };
    }
};

using Failures = std::vector<std::pair<std::string, std::string>>;

// True when no file with a .part extension remains anywhere under dir, which shows that a failed
// or rejected member left no partial file behind.
bool no_part_files(const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".part") return false;
    return true;
}

// Each test gets a fresh temporary folder holding the archive path and an existing, empty game
// folder, with an empty log.
class Extract : public ::testing::Test {
  protected:
    TempDir tmp{"vel-extract"};
    fs::path zip = tmp / "bundle.zip";
    fs::path game = tmp / "game";
    LogLines log;
    void SetUp() override { fs::create_directories(game); }
};

TEST_F(Extract, EmptyWantedReadsNothing) {
    { ZipBuilder(zip).file("a.txt", "alpha"); }
    // With nothing wanted, nothing is reported, logged or written, even though the archive holds a
    // file.
    const auto result = extract_members(zip, game, WantedMap{}, log.sink());
    EXPECT_TRUE(result.done.empty());
    EXPECT_TRUE(result.failed.empty());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(fs::is_empty(game));
}

TEST_F(Extract, FoldersAndLinksAreNotMembers) {
    { ZipBuilder(zip).folder("data/").symlink("link.txt", "/etc/passwd").file("ok.txt", "fine"); }
    WantedMap wanted;
    // The folder and link entries are asked for by name, yet both must fail as absent; only the
    // regular file is extracted, and the link is never written.
    wanted.put(entry_for("data", ""));
    wanted.put(entry_for("link.txt", "/etc/passwd"));
    wanted.put(entry_for("ok.txt", "fine"));
    const auto result = extract_members(zip, game, wanted, log.sink());
    EXPECT_EQ(result.done, std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(result.failed, (Failures{{"data", "tidak ada di dalam bundel"},
                                       {"link.txt", "tidak ada di dalam bundel"}}));
    EXPECT_FALSE(fs::exists(game / "link.txt"));
    // One summary warning counts both failures; there is no line per member.
    EXPECT_EQ(log.lines, (std::vector<std::pair<std::string, std::string>>{
                             {"  2 berkas gagal dikeluarkan dari bundel.", std::string(WARNING)}}));
}

TEST_F(Extract, NamesAreNormalisedAndLaterDuplicatesWin) {
    {
        ZipBuilder(zip)
            .file("dir\\a.txt", "A")
            .file("./b.txt", "B")
            .file("c//d.txt", "D")
            .file("x.txt", "first")
            .file("y.txt", "second")
            .file("./e.txt", "old")
            .file("e.txt", "new");
    }
    // After the rename the archive holds two members named x.txt, and the expected content shows
    // the later one is written.
    test::zip_rename_member(zip, "y.txt", "x.txt");
    WantedMap wanted;
    for (auto [path, content] :
         std::vector<std::pair<std::string, std::string>>{{"dir/a.txt", "A"},
                                                          {"b.txt", "B"},
                                                          {"c/d.txt", "D"},
                                                          {"x.txt", "second"},
                                                          {"e.txt", "new"}})
        wanted.put(entry_for(path, content));
    // Backslashes, a leading "./" and doubled slashes are normalised, so each archive name matches
    // its plain wanted path, and each path appears only once in done despite the duplicates.
    const auto result = extract_members(zip, game, wanted);
    EXPECT_EQ(result.done,
              (std::vector<std::string>{"dir/a.txt", "b.txt", "c/d.txt", "x.txt", "e.txt"}));
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(test::read_file(game / "dir/a.txt"), "A");
    EXPECT_EQ(test::read_file(game / "x.txt"), "second");
    EXPECT_EQ(test::read_file(game / "e.txt"), "new");
}

TEST_F(Extract, NamesDecodeAsUtf8OnlyWithTheFlagOtherwiseCp437) {
    {
        // The bytes of UTF-8 "é"; without the flag they are "├⌐" in code page 437.
        ZipBuilder(zip).file("XX-raw.txt", "raw").file("\xC3\xA9.txt", "utf8");
    }
    // The renamed member keeps its UTF-8 bytes but has no UTF-8 flag, so it matches only the code
    // page 437 spelling. The entry wanted under the UTF-8 spelling is therefore reported missing.
    test::zip_rename_member(zip, "XX-raw.txt", "\xC3\xA9-raw.txt");
    WantedMap wanted;
    wanted.put(entry_for("\xC3\xA9.txt", "utf8"));
    wanted.put(entry_for("\xE2\x94\x9C\xE2\x8C\x90-raw.txt", "raw"));
    wanted.put(entry_for("\xC3\xA9-raw.txt", "raw"));
    const auto result = extract_members(zip, game, wanted);
    EXPECT_EQ(result.done,
              (std::vector<std::string>{"\xC3\xA9.txt", "\xE2\x94\x9C\xE2\x8C\x90-raw.txt"}));
    EXPECT_EQ(result.failed, (Failures{{"\xC3\xA9-raw.txt", "tidak ada di dalam bundel"}}));
}

TEST_F(Extract, EscapingNamesNeverMatch) {
    {
        // Absolute paths, drive prefixes and names that climb above the root never match, not even
        // their stripped forms. So all five wanted entries fail as absent, and nothing is written
        // in game or above it.
        ZipBuilder(zip)
            .file("/abs.txt", "x")
            .file("C:/drive.txt", "x")
            .file("C:drive2.txt", "x")
            .file("../up.txt", "x")
            .file("sub/../../sub.txt", "x");
    }
    WantedMap wanted;
    for (const char* p : {"abs.txt", "drive.txt", "drive2.txt", "up.txt", "sub.txt"})
        wanted.put(entry_for(p, "x"));
    const auto result = extract_members(zip, game, wanted);
    EXPECT_TRUE(result.done.empty());
    ASSERT_EQ(result.failed.size(), 5u);
    for (const auto& [path, why] : result.failed) EXPECT_EQ(why, "tidak ada di dalam bundel");
    EXPECT_TRUE(fs::is_empty(game));
    EXPECT_FALSE(fs::exists(tmp / "up.txt"));
}

TEST_F(Extract, WrongContentLeavesTheExistingFile) {
    { ZipBuilder(zip).file("keep.txt", "tampered"); }
    test::write_file(game / "keep.txt", "old");
    WantedMap wanted;
    // The entry has no size, so the digest mismatch alone rejects the member, and the existing
    // file keeps its old content.
    wanted.put(entry_for("keep.txt", "expected", false));
    const auto result = extract_members(zip, game, wanted);
    EXPECT_EQ(result.failed, (Failures{{"keep.txt", "isi di bundel tidak cocok dengan manifest"}}));
    EXPECT_EQ(test::read_file(game / "keep.txt"), "old");
    EXPECT_TRUE(no_part_files(game));
}

TEST_F(Extract, UnreadableMembersFailAloneAndTheRestGoOn) {
    // A large good member and a small one surround the three broken ones. An encrypted member, an
    // unsupported method and a bad CRC each fail only their own member.
    const std::string good1 = test::make_bytes(300000, 1);
    const std::string good2 = test::make_bytes(1000, 2);
    const std::string secret = "secret content";
    const std::string odd = "stored with an odd method";
    const std::string damaged = test::make_bytes(5000, 3);
    {
        ZipBuilder(zip)
            .file("good1.bin", good1)
            .encrypted("secret.txt", secret)
            .file("odd.txt", odd, true)
            .file("damaged.bin", damaged)
            .file("good2.bin", good2);
    }
    test::zip_set_method(zip, "odd.txt", 6);  // implode: not supported by the reader
    test::zip_corrupt_crc(zip, "damaged.bin");

    WantedMap wanted;
    wanted.put(entry_for("good1.bin", good1));
    wanted.put(entry_for("secret.txt", secret));
    wanted.put(entry_for("odd.txt", odd));
    wanted.put(entry_for("damaged.bin", damaged));
    wanted.put(entry_for("good2.bin", good2));
    const auto result = extract_members(zip, game, wanted, log.sink());

    EXPECT_EQ(result.done, (std::vector<std::string>{"good1.bin", "good2.bin"}));
    ASSERT_EQ(result.failed.size(), 3u);
    const char* failed_paths[] = {"secret.txt", "odd.txt", "damaged.bin"};
    // Failures are listed in archive order, each reason ending in a parenthesised detail.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.failed[i].first, failed_paths[i]);
        EXPECT_TRUE(result.failed[i].second.starts_with("gagal dibaca dari bundel ("))
            << result.failed[i].second;
        EXPECT_TRUE(result.failed[i].second.ends_with(")"));
        EXPECT_FALSE(fs::exists(game / failed_paths[i]));
    }
    EXPECT_EQ(test::read_file(game / "good1.bin"), good1);
    EXPECT_EQ(test::read_file(game / "good2.bin"), good2);
    EXPECT_TRUE(no_part_files(game));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, "  3 berkas gagal dikeluarkan dari bundel.");
    EXPECT_EQ(log.lines[0].second, WARNING);
}

TEST_F(Extract, AMemberLargerThanItsEntryStopsEarly) {
    {
        // 16 MiB of zeros deflate to a few dozen KiB.
        ZipBuilder(zip)
            .file("bomb.bin", std::string(16u << 20, '\0'))
            .file("liar.bin", std::string(5000, 'z'));
    }
    // The zip's own directory understates this one; the manifest gives no size.
    test::zip_set_stated_size(zip, "liar.bin", 10);
    WantedMap wanted;
    // The bomb's entry carries the digest and size of "tiny" (4 bytes), so reading the 16 MiB
    // member has to stop once that size is passed. It is reported as a content mismatch, not as an
    // unpacking error.
    FileEntry bomb = entry_for("bomb.bin", "tiny");
    wanted.put(bomb);
    // This entry has no manifest size, so the archive's stated 10 bytes is the only bound. The
    // 5000 bytes that actually come out still end in the mismatch failure.
    wanted.put(entry_for("liar.bin", std::string(10, 'z'), false));
    const auto result = extract_members(zip, game, wanted);
    EXPECT_EQ(result.failed, (Failures{{"bomb.bin", "isi di bundel tidak cocok dengan manifest"},
                                       {"liar.bin", "isi di bundel tidak cocok dengan manifest"}}));
    EXPECT_TRUE(no_part_files(game));
    EXPECT_FALSE(fs::exists(game / "bomb.bin"));
}

TEST_F(Extract, ReplacementFailureIsReported) {
    { ZipBuilder(zip).file("taken", "content").file("after.txt", "after"); }
    // A non-empty folder occupies the target name, so putting the file in its place fails with a
    // write error, while after.txt is still installed.
    fs::create_directories(game / "taken" / "inner");
    WantedMap wanted;
    wanted.put(entry_for("taken", "content"));
    wanted.put(entry_for("after.txt", "after"));
    const auto result = extract_members(zip, game, wanted);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_TRUE(result.failed[0].second.starts_with("gagal ditulis (")) << result.failed[0].second;
    EXPECT_EQ(result.done, std::vector<std::string>{"after.txt"});
    EXPECT_TRUE(no_part_files(game));
}

// Only whole-archive problems throw: an archive file that does not exist, and a file that is not a
// zip.
TEST_F(Extract, UnusableArchivesRaise) {
    WantedMap wanted;
    wanted.put(entry_for("a.txt", "alpha"));
    EXPECT_THROW(extract_members(tmp / "missing.zip", game, wanted), ExtractError);
    test::write_not_a_zip(zip);
    EXPECT_THROW(extract_members(zip, game, wanted), ExtractError);
}

// A member whose folder cannot be made (a file in its place) or lies behind a link fails
// alone; the others are installed, and nothing lands outside.
TEST_F(Extract, MembersWhoseFolderIsUnusableFailAlone) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    // The link leads outside the game folder; a member beneath it must be refused, not written
    // through it.
    fs::create_directory_symlink(outside, game / "linked");
    test::write_file(game / "blocked", "a file where a folder must go");
    {
        ZipBuilder(zip)
            .file("a.txt", "alpha")
            .file("blocked/b.txt", "beta")
            .file("linked/c.txt", "gamma")
            .file("d/e.txt", "delta");
    }
    WantedMap wanted;
    for (const auto& [path, content] :
         std::vector<std::pair<std::string, std::string>>{{"a.txt", "alpha"},
                                                          {"blocked/b.txt", "beta"},
                                                          {"linked/c.txt", "gamma"},
                                                          {"d/e.txt", "delta"}})
        wanted.put(entry_for(path, content));
    const auto result = extract_members(zip, game, wanted, log.sink());
    EXPECT_EQ(result.done, (std::vector<std::string>{"a.txt", "d/e.txt"}));
    ASSERT_EQ(result.failed.size(), 2u);
    EXPECT_EQ(result.failed[0].first, "blocked/b.txt");
    EXPECT_EQ(result.failed[0].second.rfind("folder tidak bisa dibuat (", 0), 0u)
        << result.failed[0].second;
    EXPECT_EQ(result.failed[1].first, "linked/c.txt");
    // The link is reported by its folder name and not followed, which is why outside stays empty.
    EXPECT_EQ(result.failed[1].second, "'linked' adalah tautan, tidak diikuti");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(test::read_file(game / "d" / "e.txt"), "delta");
}

// A listed file named like another member's partial file is never used as one.
TEST_F(Extract, PartialNamesAvoidListedFiles) {
    // The manifest given to TempNames lists a.part, so extracting "a" must use some other partial
    // name. The listed file keeps its content, and no a.1.part is left afterwards.
    test::write_file(game / "a.part", "listed, keep me");
    { ZipBuilder(zip).file("a", "alpha"); }
    WantedMap wanted;
    wanted.put(entry_for("a", "alpha"));
    const Json manifest = {{"files", Json::array({{{"path", "a"}}, {{"path", "a.part"}}})}};
    const auto result = extract_members(zip, game, wanted, {}, TempNames(manifest));
    EXPECT_EQ(result.done, (std::vector<std::string>{"a"}));
    EXPECT_EQ(test::read_file(game / "a.part"), "listed, keep me");
    EXPECT_FALSE(fs::exists(game / "a.1.part"));
}

// Putting an existing path replaces its entry where it stands: there are still two entries, "a"
// stays first, and it now holds the digest of "3".
TEST(WantedMap, PutReplacesInPlace) {
    WantedMap wanted;
    wanted.put(entry_for("a", "1"));
    wanted.put(entry_for("b", "2"));
    wanted.put(entry_for("a", "3"));
    ASSERT_EQ(wanted.size(), 2u);
    EXPECT_EQ(wanted.items()[0].first, "a");
    EXPECT_EQ(wanted.items()[0].second.sha256, sha256_hex("3"));
    EXPECT_EQ(wanted.items()[1].first, "b");
}

}  // namespace
}  // namespace vel
