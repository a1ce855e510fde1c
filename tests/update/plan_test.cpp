/*
 * Tests plan_update, which compares each manifest entry with the file in a game folder. It reports
 * what needs fetching, how many match, how many elements were refused and, when asked, which
 * unlisted files are extra. Game builds a temporary folder with its manifest, and Recorder
 * captures the log and progress callbacks. Each test checks the plan, the log lines and the hash
 * cache saved afterward, which a cancelled plan never writes. The parameterised PlanReads suite
 * repeats read-sensitive cases with batched and plain reads and expects the same plan and cache
 * from both.
 */
#include "update/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/constants.hpp"
#include "core/hashing/sha256.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

using test::file_time_ns;
using test::set_file_time_ns;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Expected log lines end with this sequence after an announcement, a name cut short, or the
// overflow note.
const std::string ELLIPSIS = "\xE2\x80\xA6";

// A well-formed manifest element carrying the digest and byte size of content, so a file written
// with the same content matches it.
Json item(const std::string& path, const std::string& content) {
    return Json{{"path", path}, {"sha256", sha256_hex(content)}, {"size", content.size()}};
}

// A game folder and the manifest that describes it.
struct Game {
    TempDir dir{"vel-plan"};
    Json manifest = Json{{"files", Json::array()}};
    // The cache lives inside the game folder under the launcher's own name, which is why the
    // extra-file walk must skip it.
    fs::path cache_path = dir / std::string(CACHE_NAME);

    // Lists `path` with `content`; writes the file unless told not to.
    void add(const std::string& path, const std::string& content, bool write = true) {
        manifest["files"].push_back(item(path, content));
        if (write) write_file(dir / path, content);
    }
    // Pushes an element unchanged, for malformed, size-less or deliberately refused entries.
    void add_raw(Json element) { manifest["files"].push_back(std::move(element)); }
};

// Keeps every log line with its colour and every progress pair, so tests can compare them whole
// and in order.
struct Recorder {
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<std::pair<std::size_t, std::size_t>> progress;
    // The callbacks capture this, so the Recorder must outlive any plan_update call that uses
    // these options.
    PlanOptions options(unsigned workers = 2) {
        PlanOptions o;
        o.log = [this](const std::string& m, std::string_view c) { lines.emplace_back(m, c); };
        o.progress = [this](std::size_t d, std::size_t t) { progress.emplace_back(d, t); };
        o.workers = workers;
        return o;
    }
};

// Reduces the need list to pairs of path and verdict word, in the order the plan holds them.
std::vector<std::pair<std::string, std::string>> need_of(const PlanRecord& plan) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : plan.need) out.emplace_back(e.path, e.reason);
    return out;
}

// Shifts the file's modification time so that a cache record keyed on size and time no longer
// matches.
void set_mtime(const fs::path& p, std::chrono::seconds shift) {
    set_file_time_ns(p, file_time_ns(p) + std::chrono::nanoseconds(shift).count());
}

TEST(Plan, VerdictPerCaseInManifestOrder) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    Game g;
    g.add("ok.bin", "right content");
    g.add("missing.bin", "never written", false);
    g.add("folder", "a folder stands here", false);
    fs::create_directories(g.dir / "folder" / "inner");
    g.add("sub/wrong_size.bin", "expected", false);
    write_file(g.dir / "sub/wrong_size.bin", "longer than expected");
    g.add("sub/wrong_digest.bin", "abcd", false);
    write_file(g.dir / "sub/wrong_digest.bin", "abce");
    g.add_raw(Json{{"path", "nosize_ok.bin"}, {"sha256", sha256_hex("no size")}});
    write_file(g.dir / "nosize_ok.bin", "no size");
    g.add_raw(Json{{"path", "nosize_bad.bin"}, {"sha256", sha256_hex("other")}});
    write_file(g.dir / "nosize_bad.bin", "no size either");
    g.add_raw(Json{{"path", "fraction.bin"}, {"sha256", sha256_hex("xy")}, {"size", 1.5}});
    write_file(g.dir / "fraction.bin", "xy");
    g.add("link.bin", "through a link", false);
    write_file(g.dir / "target.dat", "through a link");
    fs::create_symlink(g.dir / "target.dat", g.dir / "link.bin");
    g.add("dangling.bin", "x", false);
    fs::create_symlink(g.dir / "nowhere", g.dir / "dangling.bin");
    g.add("win\\style\\path.bin", "backslashes", false);  // normalised to "/"
    write_file(g.dir / "win/style/path.bin", "backslashes");

    HashCache cache(g.cache_path, Json("1"));
    Recorder r;
    // Two workers, as Recorder::options defaults to, so entries may finish out of order while the
    // need list must still follow the manifest.
    auto plan = plan_update(g.manifest, g.dir.path(), cache, r.options());
    ASSERT_TRUE(plan);
    EXPECT_EQ(need_of(*plan), (std::vector<std::pair<std::string, std::string>>{
                                  {"missing.bin", "hilang"},
                                  {"folder", "hilang"},
                                  {"sub/wrong_size.bin", "beda"},
                                  {"sub/wrong_digest.bin", "beda"},
                                  {"nosize_bad.bin", "beda"},
                                  {"dangling.bin", "hilang"},
                              }));
    EXPECT_EQ(plan->ok, 5);
    EXPECT_EQ(plan->total, 11);
    EXPECT_EQ(plan->skipped, 0);
    EXPECT_TRUE(plan->extra.empty());
    EXPECT_EQ(r.lines, (std::vector<std::pair<std::string, std::string>>{
                           {"  11 berkas terdaftar di manifest, memeriksa yang lokal" + ELLIPSIS,
                            std::string(MUTED)}}));
    // The cache was saved once, with every hashed file.
    HashCache saved(g.cache_path, Json("1"));
    // Seven files were hashed: every entry backed by a regular file except sub/wrong_size.bin,
    // whose size mismatch decides "beda" without reading it. Missing, folder and dangling entries
    // are never hashed.
    EXPECT_EQ(saved.size(), 7u);
    EXPECT_FALSE(saved.get("sub/wrong_size.bin", 20, 0).has_value());
}

TEST(Plan, PathOutsideTheFolderIsRejectedByExamine) {
    TempDir dir;
    HashCache cache(dir / std::string(CACHE_NAME));
    // The entry is built directly, bypassing the manifest checks, so examine itself must refuse
    // the escaping path.
    FileEntry e{"../outside.bin", std::string(64, 'a'), 1, std::nullopt, "", std::nullopt};
    EXPECT_EQ(examine(e, dir.path(), cache, false), Verdict::Ditolak);
    EXPECT_EQ(verdict_word(Verdict::Ditolak), "ditolak");
    EXPECT_EQ(verdict_word(Verdict::Hilang), "hilang");
    EXPECT_EQ(verdict_word(Verdict::Beda), "beda");
    EXPECT_EQ(verdict_word(Verdict::Sama), "sama");
}

TEST(Plan, RejectedElementsAreCountedAndNoted) {
    Game g;
    g.add("good.bin", "g");
    g.add_raw(Json("not an object"));
    g.add_raw(item("../escape.bin", "e"));
    Json upper = item("upper.bin", "u");
    std::string digest = upper["sha256"];
    std::transform(digest.begin(), digest.end(), digest.begin(), ::toupper);
    upper["sha256"] = digest;
    g.add_raw(upper);
    g.add_raw(item("sub/launcher.cfg.json", "{}"));
    g.add_raw(item("deep/er/.vel_launcher_cache.json", "{}"));
    g.add_raw(item("sub/LAUNCHER.CFG.JSON", "c"));  // the same file where case is ignored
    g.add_raw(item("aux.dat", "a"));                // a device on Windows

    HashCache cache(g.cache_path);
    Recorder r;
    PlanOptions o = r.options();
    o.full = true;
    auto plan = plan_update(g.manifest, g.dir.path(), cache, o);
    ASSERT_TRUE(plan);
    // Seven refused: a non-object, an escaping path, an upper-case digest, three launcher file
    // names in various folders and cases, and a Windows device name. Only good.bin is planned.
    EXPECT_EQ(plan->skipped, 7);
    EXPECT_EQ(plan->total, 1);
    EXPECT_EQ(plan->ok, 1);
    EXPECT_TRUE(plan->need.empty());
    // The refusal count comes first, then one reason per element in manifest order, then the
    // planning line. In full mode that line says the cache is ignored.
    EXPECT_EQ(
        r.lines,
        (std::vector<std::pair<std::string, std::string>>{
            {"  7 entri manifest ditolak (path atau hash tidak sah).", std::string(WARNING)},
            {"    entri ke-2: bukan objek", std::string(WARNING)},
            {"    ../escape.bin: path tidak aman", std::string(WARNING)},
            {"    upper.bin: sha256 bukan 64 digit heksadesimal huruf kecil", std::string(WARNING)},
            {"    sub/launcher.cfg.json: nama berkas milik launcher", std::string(WARNING)},
            {"    deep/er/.vel_launcher_cache.json: nama berkas milik launcher",
             std::string(WARNING)},
            {"    sub/LAUNCHER.CFG.JSON: nama berkas milik launcher", std::string(WARNING)},
            {"    aux.dat: path tidak aman", std::string(WARNING)},
            {"  1 berkas terdaftar di manifest, verifikasi PENUH (cache diabaikan)" + ELLIPSIS,
             std::string(MUTED)}}));
}

// Each refused element is named with its own reason after the count, in manifest order, up to
// 20 and then how many more; a name as the manifest wrote it cannot drive the terminal.
TEST(Plan, RefusedElementsAreNamedUpToTwenty) {
    Game g;
    g.add("index.html", "i");
    g.add("Index.html", "I", false);
    // Control and non-ASCII bytes in the name are logged percent-encoded, as lines[2] expects.
    g.add_raw(item("a/\x1b[2J\xE2\x80\xAEtxt.exe/../../b", "x"));
    // An element without a path is named by its 1-based position, here the fourth.
    g.add_raw(Json{{"sha256", sha256_hex("n")}});
    // A 300-character name is logged as its first 120 characters and the ellipsis.
    g.add_raw(item(std::string(300, 'z') + "/../..", "long"));
    // Nineteen more refusals push the named total past twenty.
    for (int i = 0; i < 19; ++i) g.add_raw(item("up/../../" + std::to_string(i), "u"));
    g.add("INDEX.HTML", "last", false);  // the 25th refusal: only counted
    HashCache cache(g.cache_path);
    Recorder r;
    auto plan = plan_update(g.manifest, g.dir.path(), cache, r.options());
    ASSERT_TRUE(plan);
    // Refused: Index.html, the three crafted elements, nineteen up/ paths and INDEX.HTML, 24 in
    // all. Only index.html is planned.
    EXPECT_EQ(plan->skipped, 24);
    EXPECT_EQ(plan->total, 1);
    std::vector<std::string> lines;
    for (const auto& [text, colour] : r.lines) {
        if (colour == WARNING) lines.push_back(text);
    }
    // The count line, twenty named refusals and one overflow line: 24 minus 20 leaves the 4
    // reported.
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[0], "  24 entri manifest ditolak (path atau hash tidak sah).");
    EXPECT_EQ(lines[1], "    Index.html: hanya beda huruf besar/kecil dengan index.html");
    EXPECT_EQ(lines[2], "    a/%1B[2J%E2%80%AEtxt.exe/../../b: path tidak aman");
    EXPECT_EQ(lines[3], "    entri ke-4: path tidak ada atau bukan teks");
    EXPECT_EQ(lines[4], "    " + std::string(120, 'z') + ELLIPSIS + ": path tidak aman");
    EXPECT_EQ(lines[5], "    up/../../0: path tidak aman");
    // The twentieth named refusal is up/../../15. Entries 16 to 18 and INDEX.HTML fall into the
    // overflow count.
    EXPECT_EQ(lines[20], "    up/../../15: path tidak aman");
    EXPECT_EQ(lines[21], "    " + ELLIPSIS + " dan 4 lagi");
}

TEST(Plan, DuplicatePathsAreExaminedSeparately) {
    Game g;
    g.add("same.bin", "first", false);
    g.add("same.bin", "second", false);
    // "./same.bin" is normalised to "same.bin", so all three entries name one file, which holds
    // "third".
    g.add("./same.bin", "third");
    HashCache cache(g.cache_path);
    auto plan = plan_update(g.manifest, g.dir.path(), cache, {});
    ASSERT_TRUE(plan);
    // Each listing is judged against its own digest, so only the third matches and both earlier
    // ones are "beda".
    EXPECT_EQ(need_of(*plan), (std::vector<std::pair<std::string, std::string>>{
                                  {"same.bin", "beda"}, {"same.bin", "beda"}}));
    EXPECT_EQ(plan->ok, 1);
    EXPECT_EQ(plan->total, 3);
    // One record for the one file, however often it was hashed.
    HashCache saved(g.cache_path);
    EXPECT_EQ(saved.size(), 1u);
    const auto st = platform::stat_regular(g.dir / "same.bin");
    ASSERT_TRUE(st);
    // The record holds the digest of what the file actually contains, not of any listing.
    EXPECT_EQ(saved.get("same.bin", st->size, st->mtime_ns), sha256_hex("third"));
}

// Windows keeps one file for both spellings; the first one listed is the one installed,
// on every platform, so the folder looks the same everywhere.
TEST(Plan, PathsDifferingOnlyInCaseAreOneFileTheFirstSpellingWins) {
    Game g;
    g.add("Data/Map.bin", "first", false);
    g.add("data/map.BIN", "second", false);
    g.add("DATA/MAP.BIN", "third", false);
    g.add("Data/Map.bin", "again", false);  // an exact repetition stays as it is
    g.add("data/\xC3\x84.txt", "upper", false);
    g.add("data/\xC3\xA4.txt", "lower", false);  // a and A with umlaut: one file on NTFS
    g.add("data/s.txt", "plain", false);
    g.add("data/\xC5\xBF.txt", "long s", false);  // its upper case is the plain S
    HashCache cache(g.cache_path);
    auto plan = plan_update(g.manifest, g.dir.path(), cache, {});
    ASSERT_TRUE(plan);
    // Both exact spellings of Data/Map.bin stay. The four case variants are refused, leaving four
    // entries, all missing because nothing was written.
    EXPECT_EQ(need_of(*plan),
              (std::vector<std::pair<std::string, std::string>>{{"Data/Map.bin", "hilang"},
                                                                {"Data/Map.bin", "hilang"},
                                                                {"data/\xC3\x84.txt", "hilang"},
                                                                {"data/s.txt", "hilang"}}));
    EXPECT_EQ(plan->skipped, 4);
    EXPECT_EQ(plan->total, 4);
}

// Where the file system ignores case, a file on disk spelled otherwise than its listing is
// that listed file and must not be deleted as unlisted; elsewhere it is another file.
TEST(Plan, UnlistedWalkMatchesNamesTheWayTheFileSystemDoes) {
    Game g;
    g.add("Data/Map.bin", "m", false);
    write_file(g.dir / "data" / "MAP.BIN", "m");
    HashCache cache(g.cache_path);
    PlanOptions o;
    o.delete_extra = true;
    auto plan = plan_update(g.manifest, g.dir.path(), cache, o);
    ASSERT_TRUE(plan);
    // Where names ignore case, the disk file is the listed file and matches. Elsewhere the listing
    // is missing and data/MAP.BIN is reported as extra.
    if (platform::NAMES_IGNORE_CASE) {
        EXPECT_TRUE(plan->extra.empty());
        EXPECT_TRUE(plan->need.empty());
    } else {
        EXPECT_EQ(plan->extra, (std::vector<std::string>{"data/MAP.BIN"}));
    }
}

TEST(Plan, ProgressAtFirstEveryTwentyFifthAndLast) {
    // Progress fires on the first result, on every 25th, and on the last if that was not already
    // reported. For example, 26 gives 1, 25, 26, and an empty manifest gives nothing.
    const std::vector<std::pair<int, std::vector<std::size_t>>> cases = {
        {60, {1, 25, 50, 60}}, {25, {1, 25}}, {26, {1, 25, 26}}, {1, {1}}, {0, {}}};
    for (const auto& [count, expected] : cases) {
        Game g;
        // Nothing is written, so every entry is missing and lands in need, which the last check
        // confirms.
        for (int i = 0; i < count; ++i) g.add("f" + std::to_string(i), "x", false);
        HashCache cache(g.cache_path);
        Recorder r;
        auto plan = plan_update(g.manifest, g.dir.path(), cache, r.options(3));
        ASSERT_TRUE(plan);
        std::vector<std::size_t> done;
        for (auto [d, t] : r.progress) {
            done.push_back(d);
            EXPECT_EQ(t, static_cast<std::size_t>(count));
        }
        EXPECT_EQ(done, expected) << count;
        EXPECT_EQ(plan->need.size(), static_cast<std::size_t>(count));
    }
}

// A cancel set before start is ignored when there is nothing to examine. The plan still succeeds
// with one log line and no progress.
TEST(Plan, EmptyManifestIgnoresCancelAndNotesZero) {
    Game g;
    HashCache cache(g.cache_path);
    CancelFlag cancel;
    cancel.set();
    Recorder r;
    PlanOptions o = r.options();
    o.cancel = &cancel;
    auto plan = plan_update(g.manifest, g.dir.path(), cache, o);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->total, 0);
    EXPECT_TRUE(plan->need.empty());
    EXPECT_TRUE(r.progress.empty());
    EXPECT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].first,
              "  0 berkas terdaftar di manifest, memeriksa yang lokal" + ELLIPSIS);
}

TEST(Plan, CancelSetBeforeStartConsumesOneResult) {
    Game g;
    for (int i = 0; i < 40; ++i) g.add("f" + std::to_string(i), "content " + std::to_string(i));
    HashCache cache(g.cache_path);
    CancelFlag cancel;
    cancel.set();
    Recorder r;
    PlanOptions o = r.options();
    o.cancel = &cancel;
    o.delete_extra = true;
    // Even with cancel already set, one result is taken and reported before plan_update returns
    // nothing.
    EXPECT_FALSE(plan_update(g.manifest, g.dir.path(), cache, o));
    EXPECT_EQ(r.progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 40}}));
    ASSERT_EQ(r.lines.size(), 2u);
    // The second log line names how many results were taken out of the total.
    EXPECT_EQ(r.lines[1].first, "  Dibatalkan setelah 1 dari 40 berkas.");
    EXPECT_EQ(r.lines[1].second, WARNING);
    // Examinations that ran may have filled the cache in memory, but nothing was saved.
    EXPECT_GE(cache.size(), 1u);
    EXPECT_FALSE(fs::exists(g.cache_path));
}

// A cancel set at the 25th of 300 results: planning stops there, says so, saves no cache.
void expect_cancel_after_25(Game& g, PlanOptions o) {
    HashCache cache(g.cache_path);
    CancelFlag cancel;
    Recorder r;
    // Only the log callback is taken from the Recorder. Progress is replaced so the cancel can be
    // set from inside it.
    o.log = r.options().log;
    o.cancel = &cancel;
    o.progress = [&](std::size_t d, std::size_t t) {
        r.progress.emplace_back(d, t);
        // The cancel is set while the 25th result is reported, so the plan stops before any
        // further progress and fails.
        if (d == 25) cancel.set();
    };
    EXPECT_FALSE(plan_update(g.manifest, g.dir.path(), cache, o));
    EXPECT_EQ(r.progress, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 300}, {25, 300}}));
    EXPECT_EQ(r.lines.back().first, "  Dibatalkan setelah 25 dari 300 berkas.");
    EXPECT_FALSE(fs::exists(g.cache_path));
}

TEST(Plan, CancelMidwayStopsAtTheNextResult) {
    Game g;
    for (int i = 0; i < 300; ++i) g.add("f" + std::to_string(i), "c" + std::to_string(i));
    // Only the worker count from these options matters, since the helper replaces both callbacks.
    expect_cancel_after_25(g, Recorder().options(2));
}

TEST(Plan, CacheHitIsTrustedWithoutReadingUntilTheTimeChanges) {
    Game g;
    g.add("data.bin", "original");
    {
        HashCache cache(g.cache_path);
        // The first run hashes data.bin and stores its digest under the current size and time.
        auto plan = plan_update(g.manifest, g.dir.path(), cache, {});
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->ok, 1);
    }
    // Same size, same time, other content: the stored digest is believed.
    const fs::path file = g.dir / "data.bin";
    const auto time = file_time_ns(file);
    write_file(file, "tampered");
    // Restoring the old time keeps size and time equal to the record, so the changed content goes
    // unread.
    set_file_time_ns(file, time);
    {
        HashCache cache(g.cache_path);
        auto plan = plan_update(g.manifest, g.dir.path(), cache, {});
        ASSERT_TRUE(plan);
        EXPECT_EQ(plan->ok, 1);
        EXPECT_FALSE(cache.dirty());  // every file a hit: nothing to write
    }
    // Once the time moves, the file is hashed again and the new time stored.
    set_mtime(file, std::chrono::seconds(5));
    // Stat is taken after the shift, so the expected record is keyed on the new time.
    const auto st = platform::stat_regular(file);
    ASSERT_TRUE(st);
    {
        HashCache cache(g.cache_path);
        auto plan = plan_update(g.manifest, g.dir.path(), cache, {});
        ASSERT_TRUE(plan);
        EXPECT_EQ(need_of(*plan),
                  (std::vector<std::pair<std::string, std::string>>{{"data.bin", "beda"}}));
    }
    HashCache saved(g.cache_path);
    EXPECT_EQ(saved.get("data.bin", st->size, st->mtime_ns), sha256_hex("tampered"));
}

TEST(Plan, WrongSizeDropsTheRecordWithoutHashing) {
    Game g;
    g.add("a.bin", "12345", false);
    // The listed size is five bytes and the file has six, so the size alone decides.
    write_file(g.dir / "a.bin", "123456");
    const auto st = platform::stat_regular(g.dir / "a.bin");
    ASSERT_TRUE(st);
    HashCache cache(g.cache_path);
    // A record that is correct for the six-byte file, so only the size check can remove it.
    cache.put("a.bin", st->size, st->mtime_ns, sha256_hex("123456"));
    cache.save();

    auto plan = plan_update(g.manifest, g.dir.path(), cache, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(need_of(*plan),
              (std::vector<std::pair<std::string, std::string>>{{"a.bin", "beda"}}));
    EXPECT_EQ(cache.size(), 0u);  // dropped, and no record put back: the file was not hashed
    EXPECT_EQ(HashCache(g.cache_path).size(), 0u);

    // Without a record the size mismatch changes nothing in the cache at all.
    HashCache fresh(g.cache_path);
    // A second run with no record meets the same mismatch and leaves the cache unchanged.
    ASSERT_TRUE(plan_update(g.manifest, g.dir.path(), fresh, {}));
    EXPECT_FALSE(fresh.dirty());
}

TEST(Plan, FullVerificationHashesDespiteMatchingRecords) {
    Game g;
    g.add("a.bin", "aaaa");
    g.add("b.bin", "bbbb");
    // A stale record that claims the expected digest for content that differs.
    write_file(g.dir / "a.bin", "AAAA");
    const auto st2 = platform::stat_regular(g.dir / "a.bin");
    ASSERT_TRUE(st2);
    HashCache cache(g.cache_path);
    // The record has the current size and time of a.bin but the expected digest, not the digest of
    // "AAAA".
    cache.put("a.bin", st2->size, st2->mtime_ns, sha256_hex("aaaa"));
    cache.save();

    {
        HashCache warm(g.cache_path);
        auto plan = plan_update(g.manifest, g.dir.path(), warm, {});
        // Without full, size and time match the record, so the stale digest is believed and both
        // files count as matching.
        EXPECT_EQ(plan->ok, 2);  // believed
    }
    HashCache c2(g.cache_path);
    PlanOptions o;
    o.full = true;
    auto plan = plan_update(g.manifest, g.dir.path(), c2, o);
    ASSERT_TRUE(plan);
    EXPECT_EQ(need_of(*plan),
              (std::vector<std::pair<std::string, std::string>>{{"a.bin", "beda"}}));
    HashCache saved(g.cache_path);
    // Full mode hashes a.bin and replaces the stale record with the true digest.
    EXPECT_EQ(saved.get("a.bin", st2->size, st2->mtime_ns), sha256_hex("AAAA"));
    // b.bin was hashed and recorded too, under its own size and time.
    EXPECT_TRUE(saved.get("b.bin", 4, platform::stat_regular(g.dir / "b.bin")->mtime_ns));
}

// The file of a refused element is still listed (never deleted as unlisted), and the launcher's
// own names (the cache's temporary file, the lock) are skipped in every folder.
TEST(Plan, ExtraFileWalkIsTopDownAndSkipsOwnFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    Game g;
    TempDir outside("vel-plan-out");
    g.add("listed.txt", "l");
    g.add("sub/listed.txt", "l");
    g.add("sub/missing.txt", "m", false);
    Json refused = item("refused/only.txt", "r");
    // An invalid digest refuses the element, yet its file is treated as listed and never reported
    // extra.
    refused["sha256"] = "XYZ";
    g.add_raw(refused);
    write_file(g.dir / "refused/only.txt", "r");
    // Skipped: .part files, launcher.cfg.json, the cache and its .tmp in any folder, the lock, and
    // .vel_slides only at the top level. Reported: the .dl file, sub/.vel_slides and the rest.
    for (const char* rel :
         {"top_extra.txt", "x.part", "launcher.cfg.json", "sub/.vel_launcher_cache.json.tmp",
          "bundle.zip.dl", "sub/own.txt", "sub/partial.part", "sub/.vel_launcher_cache.json",
          "sub/deeper/d.txt", "sub/deeper/launcher.cfg.json", "sub/deeper/e.bin.part",
          ".vel_slides/img.png", "sub/.vel_slides/img.png", "empty_dir/.keep",
          ".vel_launcher.lock"}) {
        write_file(g.dir / rel, "x");
    }
    // Folders holding no files add nothing to the list.
    fs::create_directories(g.dir / "only_folders/a/b");
    write_file(outside / "hidden.txt", "x");
    // A link to a folder outside is not followed: neither hidden.txt nor the link itself appears.
    fs::create_directory_symlink(outside.path(), g.dir / "linked_folder");
    // A link to a file is reported under its own name, as file_link.
    fs::create_symlink(g.dir / "top_extra.txt", g.dir / "file_link");

    HashCache cache(g.cache_path);
    PlanOptions o;
    o.delete_extra = true;
    auto plan = plan_update(g.manifest, g.dir.path(), cache, o);
    ASSERT_TRUE(plan);
    EXPECT_TRUE(fs::exists(g.cache_path));  // saved before the walk, and not listed

    std::vector<std::string> got = plan->extra;
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"bundle.zip.dl", "empty_dir/.keep", "file_link",
                                                "sub/.vel_slides/img.png", "sub/deeper/d.txt",
                                                "sub/own.txt", "top_extra.txt"}));

    auto pos = [&](const std::string& rel) {
        return std::find(got.begin(), got.end(), rel) - got.begin();
    };
    // A folder's own files come before anything in its subfolders.
    for (const char* top : {"bundle.zip.dl", "file_link", "top_extra.txt"}) {
        for (const char* nested :
             {"sub/.vel_slides/img.png", "empty_dir/.keep", "sub/own.txt", "sub/deeper/d.txt"})
            EXPECT_LT(pos(top), pos(nested)) << top << " / " << nested;
    }
    // Inside sub, its own file also comes before anything in its subfolder.
    EXPECT_LT(pos("sub/own.txt"), pos("sub/deeper/d.txt"));
}

TEST(Plan, NoWalkWithoutDeleteExtra) {
    Game g;
    write_file(g.dir / "stray.txt", "x");
    HashCache cache(g.cache_path);
    // Default options leave delete_extra off, so no walk happens and the stray file goes
    // unreported.
    auto plan = plan_update(g.manifest, g.dir.path(), cache, {});
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->extra.empty());
}

// However many threads examine the entries (the default pool included), the plan and its
// progress read the same: verdicts in manifest order, every entry counted once.
TEST(Plan, AnyPoolSizeGivesTheSamePlanInManifestOrder) {
    Game g;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 300; ++i) {
        // Seven top folders spread the entries, and i % 3 chooses matching, missing or changed
        // content.
        const std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
        const std::string content = "content " + std::to_string(i);
        switch (i % 3) {
            case 0:
                g.add(path, content);
                break;
            case 1:
                g.add(path, content, false);
                expected.emplace_back(path, "hilang");
                break;
            default:
                g.add(path, content, false);
                write_file(g.dir / path, "changed " + std::to_string(i));
                expected.emplace_back(path, "beda");
        }
    }
    for (unsigned workers : {0u, 1u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        // The cache file is removed each round, so every pool size hashes from scratch rather than
        // trusting the last round's records.
        fs::remove(g.cache_path);
        HashCache cache(g.cache_path);
        Recorder rec;
        const auto plan = plan_update(g.manifest, g.dir.path(), cache, rec.options(workers));
        ASSERT_TRUE(plan);
        EXPECT_EQ(need_of(*plan), expected);
        // A third of the 300 entries are written with their listed content.
        EXPECT_EQ(plan->ok, 100);
        EXPECT_EQ(plan->total, 300);
        ASSERT_FALSE(rec.progress.empty());
        // The last progress report always counts all 300, whatever order the workers finish in.
        EXPECT_EQ(rec.progress.back(), (std::pair<std::size_t, std::size_t>{300, 300}));
    }
}

// Files that must be hashed are read in batches where the system has them, or one by one;
// every case below runs both ways and both must give the same plan and hash cache.
enum class Reads { Batched, Plain };

#ifdef _WIN32
constexpr bool CAN_LINK = false;  // wine 8 and mingw's std::filesystem make no symbolic links
#else
constexpr bool CAN_LINK = true;
#endif

class PlanReads : public ::testing::TestWithParam<Reads> {
  protected:
    void SetUp() override {
        // Batched runs are skipped where platform::FileBatch is not ready, so only plain reads are
        // exercised there.
        if (GetParam() == Reads::Batched && !platform::FileBatch().ready())
            GTEST_SKIP() << "no batched reads on this system; the plain reads are the only ones";
    }
    PlanOptions options(unsigned workers) const {
        PlanOptions o;
        o.workers = workers;
        // The only difference between the two instantiations is this flag.
        o.batch_reads = GetParam() == Reads::Batched;
        return o;
    }
};

INSTANTIATE_TEST_SUITE_P(Reads, PlanReads, ::testing::Values(Reads::Batched, Reads::Plain),
                         [](const auto& info) {
                             return info.param == Reads::Batched ? "Batched" : "Plain";
                         });

// One scenario for both read modes: build fills the folder, before_read changes a file just before
// it is read, and need, ok and recorded hold the expected plan and cache.
struct ReadCase {
    const char* name;
    std::function<void(Game&)> build;
    // What happens to a file between its stat and its read.
    std::map<std::string, std::function<void(const fs::path&)>> before_read;
    std::vector<std::pair<std::string, std::string>> need;
    std::int64_t ok;
    // The cache record of each path afterwards, under the size and time the file had before
    // the plan: the content whose digest it holds, or no record.
    std::vector<std::pair<std::string, std::optional<std::string>>> recorded;
    unsigned workers = 2;
};

std::vector<ReadCase> read_cases() {
    using Need = std::vector<std::pair<std::string, std::string>>;
    constexpr std::size_t MAX_READ = platform::FileBatch::MAX_READ;
    std::vector<ReadCase> cases;
    cases.push_back({"vanishes between stat and read",
                     [](Game& g) {
                         g.add("gone.bin", "x");
                         g.add("stays.bin", "y");
                     },
                     {{"gone.bin", [](const fs::path& p) { fs::remove(p); }}},
                     Need{{"gone.bin", "hilang"}},
                     1,
                     {{"gone.bin", std::nullopt}, {"stays.bin", "y"}}});
    // The digest is of what the read found, recorded under the size seen before it.
    cases.push_back(
        {"grows or shrinks after its stat",
         [](Game& g) {
             g.add("grows.bin", "abc");
             g.add("shrinks.bin", "abcdef");
             // No size is listed, so the two bytes seen at stat do not decide. The read then finds
             // "abc", which matches, making this the single match.
             g.add_raw(Json{{"path", "grows_right.bin"}, {"sha256", sha256_hex("abc")}});
             write_file(g.dir / "grows_right.bin", "ab");
         },
         {{"grows.bin", [](const fs::path& p) { write_file(p, "abcdef"); }},
          {"shrinks.bin", [](const fs::path& p) { write_file(p, "abc"); }},
          {"grows_right.bin", [](const fs::path& p) { write_file(p, "abc"); }}},
         Need{{"grows.bin", "beda"}, {"shrinks.bin", "beda"}},
         1,
         {{"grows.bin", "abcdef"}, {"shrinks.bin", "abc"}, {"grows_right.bin", "abc"}}});
    // Around the largest batched read, and a run of files that overfills one batch's buffer.
    cases.push_back({"larger than a batched read",
                     [](Game& g) {
                         // Sizes straddle MAX_READ by one and include three times it. All nine
                         // match, giving ok 9.
                         const std::size_t sizes[] = {MAX_READ - 1, MAX_READ,     MAX_READ + 1,
                                                      3 * MAX_READ, MAX_READ - 1, MAX_READ - 1,
                                                      MAX_READ - 1, MAX_READ - 1, MAX_READ - 1};
                         for (std::size_t i = 0; i < std::size(sizes); ++i)
                             g.add("big" + std::to_string(i),
                                   test::make_bytes(sizes[i], static_cast<std::uint32_t>(i)));
                         g.add("wrong", "right", false);
                         // Five bytes, the same size as the listed "right", so the size check
                         // passes and only hashing shows the difference.
                         write_file(g.dir / "wrong", test::make_bytes(5, 99));
                     },
                     {},
                     Need{{"wrong", "beda"}},
                     9,
                     {{"big0", test::make_bytes(MAX_READ - 1, 0)},
                      {"big3", test::make_bytes(3 * MAX_READ, 3)},
                      {"wrong", test::make_bytes(5, 99)}}});
    // listed_full.bin is listed at four bytes but empty, so its size decides without hashing and
    // leaves no record. nosize.bin has no size, so the empty file is hashed and recorded.
    cases.push_back({"empty files",
                     [](Game& g) {
                         g.add("empty.bin", "");
                         g.add("d/empty_too.bin", "");
                         g.add_raw(Json{{"path", "nosize.bin"}, {"sha256", sha256_hex("x")}});
                         write_file(g.dir / "nosize.bin", "");
                         g.add("listed_full.bin", "data", false);
                         write_file(g.dir / "listed_full.bin", "");
                     },
                     {},
                     Need{{"nosize.bin", "beda"}, {"listed_full.bin", "beda"}},
                     2,
                     {{"empty.bin", ""}, {"nosize.bin", ""}, {"listed_full.bin", std::nullopt}}});
    if (CAN_LINK) {
        // Followed for reading exactly as a stat follows them.
        cases.push_back(
            {"links inside the folder",
             [](Game& g) {
                 g.add("link.bin", "through a link", false);
                 write_file(g.dir / "target.dat", "through a link");
                 fs::create_symlink(g.dir / "target.dat", g.dir / "link.bin");
                 g.add("dangling.bin", "x", false);
                 fs::create_symlink(g.dir / "nowhere", g.dir / "dangling.bin");
                 g.add("via/inner.bin", "in a linked folder", false);
                 write_file(g.dir / "real/inner.bin", "in a linked folder");
                 fs::create_directory_symlink(g.dir / "real", g.dir / "via");
                 // A link to a folder is not a regular file, so to_folder counts as missing.
                 g.add("to_folder", "f", false);
                 fs::create_directory_symlink(g.dir / "real", g.dir / "to_folder");
             },
             {},
             Need{{"dangling.bin", "hilang"}, {"to_folder", "hilang"}},
             2,
             {{"link.bin", "through a link"}, {"via/inner.bin", "in a linked folder"}}});
    }
    // Many folders, neighbours of each kind, on three threads.
    ReadCase many{"many files across folders", nullptr, {}, {}, 0, {}, 3};
    many.build = [](Game& g) {
        for (int i = 0; i < 300; ++i) {
            const std::string path = "d" + std::to_string(i % 7) + "/e" + std::to_string(i / 50) +
                                     "/f" + std::to_string(i) + ".bin";
            const std::string content = "content " + std::to_string(i);
            // Entries with i % 3 == 1 are left unwritten, and those with i % 3 == 2 are
            // overwritten with other content.
            g.add(path, content, i % 3 != 1);
            if (i % 3 == 2) write_file(g.dir / path, "changed " + std::to_string(i));
        }
    };
    for (int i = 0; i < 300; ++i) {
        const std::string path = "d" + std::to_string(i % 7) + "/e" + std::to_string(i / 50) +
                                 "/f" + std::to_string(i) + ".bin";
        if (i % 3 == 0) ++many.ok;
        if (i % 3 == 1) many.need.emplace_back(path, "hilang");
        if (i % 3 == 2) many.need.emplace_back(path, "beda");
        // Only every 25th path is checked in the cache, twelve in all.
        if (i % 25 != 0) continue;
        if (i % 3 == 0) many.recorded.emplace_back(path, "content " + std::to_string(i));
        if (i % 3 == 1) many.recorded.emplace_back(path, std::nullopt);
        if (i % 3 == 2) many.recorded.emplace_back(path, "changed " + std::to_string(i));
    }
    cases.push_back(std::move(many));
    return cases;
}

TEST_P(PlanReads, SameVerdictsAndRecordsEitherWay) {
    for (const ReadCase& c : read_cases()) {
        SCOPED_TRACE(c.name);
        Game g;
        c.build(g);
        // Sizes and times are captured before the plan, since before_read may change files. A path
        // without a regular file is looked up under size and time zero and is expected to have no
        // record.
        std::map<std::string, platform::FileStat> before;
        for (const auto& [rel, content] : c.recorded) {
            if (auto st = platform::stat_regular(g.dir / rel)) before[rel] = *st;
        }
        HashCache cache(g.cache_path);
        PlanOptions o = options(c.workers);
        // Receives the relative path just before that file is read and runs the scenario's change,
        // if any, on the real file.
        o.before_read = [&](std::string_view rel) {
            const auto change = c.before_read.find(std::string(rel));
            if (change != c.before_read.end()) change->second(g.dir / std::string(rel));
        };
        const auto plan = plan_update(g.manifest, g.dir.path(), cache, o);
        ASSERT_TRUE(plan);
        EXPECT_EQ(need_of(*plan), c.need);
        EXPECT_EQ(plan->ok, c.ok);
        HashCache saved(g.cache_path);
        for (const auto& [rel, content] : c.recorded) {
            const auto st = before.find(rel);
            const auto got = st == before.end()
                                 ? saved.get(rel, 0, 0)
                                 : saved.get(rel, st->second.size, st->second.mtime_ns);
            if (content) {
                EXPECT_EQ(got, sha256_hex(*content)) << rel;
            } else {
                EXPECT_FALSE(got) << rel;
            }
        }
    }
}

TEST_P(PlanReads, CancelMidwayStopsAtTheNextResult) {
    Game g;
    for (int i = 0; i < 300; ++i)
        g.add("d" + std::to_string(i / 40) + "/f" + std::to_string(i), "c" + std::to_string(i));
    // Cancelling must behave the same under both read modes, with the same progress and log and no
    // saved cache.
    expect_cancel_after_25(g, options(2));
}

}  // namespace
}  // namespace vel
