/*
 * Tests for HashCache, a JSON file of SHA-256 digests keyed by relative path and matched only on
 * exact size and mtime_ns. Loading is strict: bad JSON or a wrong root or entries shape gives an
 * empty cache, and a game_version tag unequal to the stored one discards the entries. save writes
 * only when the cache is dirty, through a .tmp file renamed into place, in a fixed compact ASCII
 * form. Unusual entries and members are kept exactly as read, and entry order follows the file and
 * then later puts. Other tests cover put_all, files read in pieces, failed saves and use from
 * several threads.
 */
#include "core/hashing/hash_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/constants.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

using Json = HashCache::Json;
using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// Three distinct digests of 64 characters, the length of a hex SHA-256, so tests can tell which
// entry a lookup found.
const std::string D1(64, 'a');
const std::string D2(64, 'b');
const std::string D3(64, 'c');

// Renders one entry with the member order and spacing save produces, so expected file text can be
// built by concatenation.
std::string entry_text(int size, long long mtime, const std::string& digest) {
    return "{\"size\": " + std::to_string(size) + ", \"mtime_ns\": " + std::to_string(mtime) +
           ", \"sha256\": \"" + digest + "\"}";
}

// Fixture: a fresh TempDir with the cache path inside it; write and text replace or read the whole
// file.
struct CacheFile {
    TempDir dir{"vel-cache"};
    fs::path path = dir / std::string(CACHE_NAME);
    void write(std::string_view text) { write_file(path, text); }
    std::string text() const { return read_file(path); }
};

TEST(HashCache, MissingFileGivesEmptyCacheAndWritesNothingUntilPut) {
    CacheFile f;
    // The tag passed here is the game_version written into the saved file.
    HashCache cache(f.path, Json("1.0"));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.dirty());
    // Saving a clean cache must not create the file at all.
    cache.save();
    EXPECT_FALSE(fs::exists(f.path));

    cache.put("a.bin", 3, 42, D1);
    cache.save();
    EXPECT_FALSE(cache.dirty());
    // Saved form: version 1, the tag, then entries, all on one line with ", " and ": " separators.
    EXPECT_EQ(f.text(), "{\"version\": 1, \"game_version\": \"1.0\", \"entries\": {\"a.bin\": " +
                            entry_text(3, 42, D1) + "}}");
    // The temporary file is renamed into place, not left next to the cache.
    EXPECT_FALSE(fs::exists(f.path.string() + ".tmp"));
}

TEST(HashCache, GetMatchesOnlyExactSizeAndTime) {
    CacheFile f;
    HashCache cache(f.path);
    // A negative mtime is stored and matched as written.
    cache.put("dir/a", 10, -5, D1);
    EXPECT_EQ(cache.get("dir/a", 10, -5), D1);
    EXPECT_EQ(cache.get("dir/a", 11, -5), std::nullopt);
    EXPECT_EQ(cache.get("dir/a", 10, -4), std::nullopt);
    EXPECT_EQ(cache.get("dir/b", 10, -5), std::nullopt);
    // Keys compare byte for byte, so case matters.
    EXPECT_EQ(cache.get("DIR/a", 10, -5), std::nullopt);
}

TEST(HashCache, MalformedEntriesNeverMatch) {
    CacheFile f;
    f.write(R"({"entries": {"s": "text", "nosize": {"mtime_ns": 1, "sha256": "x"},)"
            R"( "notime": {"size": 1, "sha256": "x"}, "nodigest": {"size": 1, "mtime_ns": 1},)"
            R"( "strsize": {"size": "1", "mtime_ns": 1, "sha256": "x"},)"
            R"( "good": {"size": 1, "mtime_ns": 1, "sha256": "x"}}})");
    HashCache cache(f.path);
    // Malformed entries still count toward size and are kept; only get refuses to match them.
    EXPECT_EQ(cache.size(), 6u);
    for (const char* key : {"s", "nosize", "notime", "nodigest", "strsize"})
        EXPECT_EQ(cache.get(key, 1, 1), std::nullopt) << key;
    // The digest is not checked for length or hex form: "x" is returned as stored.
    EXPECT_EQ(cache.get("good", 1, 1), "x");
}

struct TagCase {
    const char* name;
    const char* file;         // whole cache file
    std::optional<Json> tag;  // the manifest's game_version
    bool used;                // whether the file's entries are taken
};

TEST(HashCache, GameVersionDecidesWhetherEntriesAreUsed) {
    // e is spliced in where the placeholder E stands in each case's file text.
    const std::string e = "{\"a\": " + entry_text(1, 2, D1) + "}";
    // The tag must equal the stored game_version as a JSON value: text "5" is not number 5, a
    // missing member counts as null, object member order does not matter, and with no tag at all
    // any file's entries are taken.
    const std::vector<TagCase> cases = {
        {"same text", R"({"game_version": "1.0", "entries": E})", Json("1.0"), true},
        {"other text", R"({"game_version": "1.0", "entries": E})", Json("1.1"), false},
        {"text vs number", R"({"game_version": "5", "entries": E})", Json(5), false},
        {"number vs number", R"({"game_version": 5, "entries": E})", Json(5), true},
        {"absent is null", R"({"entries": E})", Json(nullptr), true},
        {"absent vs text", R"({"entries": E})", Json("1.0"), false},
        {"no tag takes any", R"({"game_version": "9", "entries": E})", std::nullopt, true},
        {"no tag, absent", R"({"entries": E})", std::nullopt, true},
        {"nested equal", R"({"game_version": {"b": [1, 2], "a": null}, "entries": E})",
         Json::parse(R"({"a": null, "b": [1, 2]})"), true},
        {"later duplicate wins", R"({"game_version": "1", "game_version": "2", "entries": E})",
         Json("2"), true},
    };
    for (const auto& c : cases) {
        CacheFile f;
        std::string text = c.file;
        // Replaces only the first capital E, and no case text has one before the placeholder.
        text.replace(text.find('E'), 1, e);
        f.write(text);
        HashCache cache(f.path, c.tag);
        EXPECT_EQ(cache.get("a", 1, 2).has_value(), c.used) << c.name;
        // Discarding entries on a tag mismatch does not by itself make the cache dirty, so nothing
        // is rewritten until a change.
        EXPECT_FALSE(cache.dirty()) << c.name;
    }
}

TEST(HashCache, UnusableFilesGiveEmptyCacheAndAreReplacedOnSave) {
    const std::string ok = "{\"a\": " + entry_text(1, 2, D1) + "}";
    // Each case breaks strict JSON or the expected shape somewhere, often after a valid entries
    // member, so the whole file must be rejected and not just the tail read.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"syntax error", "{\"entries\": " + ok},
        {"array root", "[" + ok + "]"},
        {"text root", "\"entries\""},
        {"entries array", "{\"entries\": [" + ok + "]}"},
        {"entries text", "{\"entries\": \"x\"}"},
        {"entries absent", "{\"version\": 1}"},
        {"later entries not an object", "{\"entries\": " + ok + ", \"entries\": []}"},
        {"byte-order mark", "\xEF\xBB\xBF{\"entries\": " + ok + "}"},
        {"invalid UTF-8", "{\"entries\": " + ok + ", \"x\": \"\xC3\x28\"}"},
        {"trailing garbage", "{\"entries\": " + ok + "} x"},
        {"empty file", ""},
        {"lone surrogate", "{\"entries\": " + ok + ", \"x\": \"\\ud800\"}"},
        {"leading zero", "{\"entries\": " + ok + ", \"x\": 01}"},
        {"number overflow", "{\"entries\": " + ok + ", \"x\": 1e999}"},
        {"raw control character", "{\"entries\": " + ok + ", \"x\": \"a\tb\"}"},
        {"nesting beyond reason",
         "{\"entries\": " + ok + ", \"x\": " + std::string(300, '[') + std::string(300, ']') + "}"},
    };
    for (const auto& [name, text] : cases) {
        CacheFile f;
        f.write(text);
        // After a put and save, the bad file is replaced by the standard form carrying the new tag
        // "2".
        HashCache cache(f.path, Json("2"));
        EXPECT_EQ(cache.size(), 0u) << name;
        EXPECT_FALSE(cache.dirty()) << name;
        cache.put("b", 5, 6, D2);
        cache.save();
        EXPECT_EQ(f.text(), "{\"version\": 1, \"game_version\": \"2\", \"entries\": {\"b\": " +
                                entry_text(5, 6, D2) + "}}")
            << name;
    }
}

TEST(HashCache, ForeignVersionIsReplacedWholeAtTheFirstSave) {
    CacheFile f;
    const std::string old =
        "{\"version\": 1, \"game_version\": \"1\", \"entries\": {\"a\": " + entry_text(1, 2, D1) +
        "}}";
    f.write(old);
    // The stored tag "1" differs from "2", so entry a is discarded at load.
    HashCache cache(f.path, Json("2"));
    cache.save();  // nothing changed: the foreign file stays
    EXPECT_EQ(f.text(), old);
    cache.put("b", 3, 4, D2);
    cache.save();
    // Entry a is gone because it was never taken from the foreign file.
    EXPECT_EQ(f.text(), "{\"version\": 1, \"game_version\": \"2\", \"entries\": {\"b\": " +
                            entry_text(3, 4, D2) + "}}");
}

TEST(HashCache, WithoutTagSavesNull) {
    CacheFile f;
    f.write("{\"game_version\": \"7\", \"entries\": {\"a\": " + entry_text(1, 2, D1) + "}}");
    // With no tag, the entries of a file tagged "7" are used, and the saved file records null.
    HashCache cache(f.path);
    EXPECT_EQ(cache.get("a", 1, 2), D1);
    cache.put("b", 3, 4, D2);
    cache.save();
    EXPECT_EQ(f.text(), "{\"version\": 1, \"game_version\": null, \"entries\": {\"a\": " +
                            entry_text(1, 2, D1) + ", \"b\": " + entry_text(3, 4, D2) + "}}");
}

TEST(HashCache, DirtyFollowsEffectiveChanges) {
    CacheFile f;
    f.write("{\"entries\": {\"a\": " + entry_text(1, 2, D1) + "}}");
    HashCache cache(f.path);
    EXPECT_FALSE(cache.dirty());
    // Dropping an absent key changes nothing, so the cache stays clean.
    cache.drop("missing");
    EXPECT_FALSE(cache.dirty());
    cache.put("a", 1, 2, D1);  // same values still count as a change
    EXPECT_TRUE(cache.dirty());
    cache.save();
    EXPECT_FALSE(cache.dirty());
    cache.drop("a");
    EXPECT_TRUE(cache.dirty());
    EXPECT_EQ(cache.get("a", 1, 2), std::nullopt);
    cache.save();
    EXPECT_FALSE(cache.dirty());
    // Dropping the last entry still writes an empty entries object rather than leaving the old
    // file.
    EXPECT_EQ(f.text(), "{\"version\": 1, \"game_version\": null, \"entries\": {}}");
}

TEST(HashCache, EntryOrderFollowsFileThenPuts) {
    CacheFile f;
    f.write("{\"entries\": {\"z\": " + entry_text(1, 1, D1) + ", \"m\": " + entry_text(2, 2, D1) +
            ", \"a\": " + entry_text(3, 3, D1) + ", \"m\": " + entry_text(9, 9, D3) + "}}");
    HashCache cache(f.path);
    // The repeated key m counts once.
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.get("m", 9, 9), D3);  // a repeated key takes the later value...
    cache.put("new2", 5, 5, D2);
    cache.put("new1", 6, 6, D2);
    cache.put("z", 7, 7, D2);  // replaced in place
    cache.drop("a");
    cache.put("a", 8, 8, D2);  // dropped and put again: goes to the end
    cache.save();
    // ...and keeps the first place.
    EXPECT_EQ(
        f.text(),
        "{\"version\": 1, \"game_version\": null, \"entries\": {\"z\": " + entry_text(7, 7, D2) +
            ", \"m\": " + entry_text(9, 9, D3) + ", \"new2\": " + entry_text(5, 5, D2) +
            ", \"new1\": " + entry_text(6, 6, D2) + ", \"a\": " + entry_text(8, 8, D2) + "}}");

    // The compacted order survives a second round.
    cache.put("b", 1, 1, D1);
    // Saving again after adding b rewrites the file in its compacted order.
    cache.save();
    // Reloading must reproduce that order: six entries, with a at its new place.
    HashCache again(f.path);
    EXPECT_EQ(again.size(), 6u);
    EXPECT_EQ(again.get("a", 8, 8), D2);
    EXPECT_EQ(again.get("b", 1, 1), D1);
}

// A batch of records lands exactly as the same puts one by one: order, replacement in place,
// a key twice in one batch, a digest kept as written.
TEST(HashCache, PutAllIsEachPutInTurn) {
    const std::string file =
        "{\"entries\": {\"z\": " + entry_text(1, 1, D1) + ", \"a\": " + entry_text(3, 3, D1) + "}}";
    // The batch puts "new" twice, replaces the file's "a" and carries a non-hex digest, so put_all
    // must neither validate nor merge beyond what put does.
    const std::vector<HashCache::Record> records = {
        {"new", 5, 5, D2}, {"a", 7, 7, D2}, {"new", 6, 6, D3}, {"odd", 1, 1, "NOT-HEX"}};
    CacheFile one_by_one;
    CacheFile batched;
    one_by_one.write(file);
    batched.write(file);
    HashCache a(one_by_one.path);
    HashCache b(batched.path);
    for (const auto& r : records) a.put(r.rel, r.size, r.mtime_ns, r.digest);
    b.put_all(records);
    // An empty batch must leave the cache unchanged.
    b.put_all({});
    a.save();
    b.save();
    // Identical file text shows the batch gave the same order and values as the single puts.
    EXPECT_EQ(batched.text(), one_by_one.text());
    EXPECT_EQ(b.get("new", 6, 6), D3);
    EXPECT_EQ(b.get("odd", 1, 1), "NOT-HEX");
}

TEST(HashCache, NonAsciiKeysAreEscapedAndReadBack) {
    CacheFile f;
    const std::string key = "data/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.bin";  // é, U+1F600
    {
        // The game version is non-ASCII too and is escaped the same way.
        HashCache cache(f.path, Json("v\xC3\xA9"));
        cache.put(key, 1, 2, D1);
        cache.save();
    }
    const std::string text = f.text();
    // The character outside the basic plane is written as a UTF-16 surrogate pair.
    EXPECT_EQ(text,
              "{\"version\": 1, \"game_version\": \"v\\u00e9\", \"entries\": "
              "{\"data/\\u00e9t\\u00e9/\\ud83d\\ude00.bin\": " +
                  entry_text(1, 2, D1) + "}}");
    // Every byte of the saved file is ASCII.
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
    HashCache again(f.path, Json("v\xC3\xA9"));
    EXPECT_EQ(again.get(key, 1, 2), D1);
}

TEST(HashCache, HandWrittenFileRoundTripsByteForByte) {
    CacheFile f;
    // Unknown members, nested values, escapes, raw DEL, numbers of every kind, empty containers.
    const std::string text =
        "{\"version\": 1, \"game_version\": \"1.2.3\", \"entries\": {"
        "\"a/\\u00fc.txt\": {\"size\": 12, \"mtime_ns\": 1700000000123456789, \"sha256\": \"" +
        D1 +
        "\", \"note\": [1, -2, 1.5, true, false, null, {}, [], {\"x\": \"q\\\"\\\\\\n\\t\\u0001"
        "\x7f/\"}]}, "
        "\"odd\": \"not an object\", "
        "\"b\": {\"extra\": {\"z\": 1, \"a\": 2}, \"sha256\": \"" +
        D2 + "\", \"mtime_ns\": -3, \"size\": 0}}}";
    f.write(text);
    // The tag matches the file, so its entries are used.
    HashCache cache(f.path, Json("1.2.3"));
    EXPECT_EQ(cache.get("a/\xC3\xBC.txt", 12, 1700000000123456789LL), D1);
    EXPECT_EQ(cache.get("b", 0, -3), D2);
    // A put followed by a drop makes the cache dirty without changing its content, which forces
    // save to rewrite the file.
    cache.put("tmp", 1, 1, D3);
    cache.drop("tmp");
    ASSERT_TRUE(cache.dirty());
    cache.save();
    // The rewrite reproduces the input exactly: the non-object "odd" entry, the unknown members,
    // and "b" with its members out of the usual order.
    EXPECT_EQ(f.text(), text);
}

// Entries in the usual form are held unpacked and everything else as read; which one an entry
// becomes depends on how far it keeps the usual form, so each way of leaving it is a case.
struct EntryFormCase {
    const char* entry;               // the entry's value as written in the file
    std::optional<std::string> hit;  // what get("k", 5, 7) gives
    const char* saved = nullptr;     // the value as saved, when it differs from `entry`
};

TEST(HashCache, EveryEntryFormIsReadAndSavedAsItWasWritten) {
    // A size or mtime of 5.0 or 7.0 still matches. An mtime beyond the signed 64-bit range, a
    // negative size, or a member of the wrong type never matches. Duplicate members keep the later
    // value, and only these entries are saved in a different form.
    const EntryFormCase cases[] = {
        {R"({"size": 5, "mtime_ns": 7, "sha256": "x"})", "x"},
        {R"({"size": 5, "mtime_ns": 7, "sha256": "\u00fc\n"})", "\xC3\xBC\n"},
        {R"({"size": 5, "mtime_ns": 7, "sha256": "x", "more": [1]})", "x"},
        {R"({"mtime_ns": 7, "size": 5, "sha256": "x"})", "x"},
        {R"({"size": 5.0, "mtime_ns": 7, "sha256": "x"})", "x"},
        {R"({"size": 5, "mtime_ns": 7.0, "sha256": "x"})", "x"},
        {R"({"size": 5, "mtime_ns": 18446744073709551615, "sha256": "x"})", std::nullopt},
        {R"({"size": -5, "mtime_ns": 7, "sha256": "x"})", std::nullopt},
        {R"({"size": 5, "mtime_ns": {"a": 1}, "sha256": "x"})", std::nullopt},
        {R"({"size": 5, "mtime_ns": 7, "sha256": 1})", std::nullopt},
        {R"({"size": 5, "mtime_ns": 7, "sha256": ["x"]})", std::nullopt},
        {R"({"size": 5, "mtime_ns": 7})", std::nullopt},
        {R"({"size": "5", "mtime_ns": 7, "sha256": "x"})", std::nullopt},
        {R"({"size": 5})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([5, 7, "x"])", std::nullopt},
        {R"("x")", std::nullopt},
        {R"({"size": 4, "size": 5, "mtime_ns": 7, "sha256": "x"})", "x",
         R"({"size": 5, "mtime_ns": 7, "sha256": "x"})"},
        {R"({"size": 5, "mtime_ns": 7, "sha256": "y", "sha256": "x"})", "x",
         R"({"size": 5, "mtime_ns": 7, "sha256": "x"})"},
        // A digest is returned and saved exactly as written, whatever its letters.
        {R"({"size": 5, "mtime_ns": 7, "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"})",
         "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
        {R"({"size": 5, "mtime_ns": 7, "sha256": "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"})",
         "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"},
    };
    for (const auto& c : cases) {
        CacheFile f;
        // A usual entry after "k" checks that an odd entry does not disturb its neighbour.
        const std::string usual = entry_text(1, 2, D1);
        auto file = [&](const char* entry) {
            return std::string(R"({"version": 1, "game_version": null, "entries": {"k": )") +
                   entry + ", \"z\": " + usual + "}}";
        };
        f.write(file(c.entry));
        HashCache cache(f.path);
        EXPECT_EQ(cache.get("k", 5, 7), c.hit) << c.entry;
        EXPECT_EQ(cache.get("z", 1, 2), D1) << c.entry;
        // Put then drop forces a rewrite without changing what is held.
        cache.put("tmp", 1, 1, D3);
        cache.drop("tmp");
        cache.save();
        // The saved text differs from the written one only for the duplicate-member cases.
        EXPECT_EQ(f.text(), file(c.saved ? c.saved : c.entry)) << c.entry;
    }
}

TEST(HashCache, FailedSaveIsSilentAndStaysDirty) {
    CacheFile f;
    const std::string before = "{\"entries\": {}}";
    f.write(before);
    HashCache cache(f.path);
    cache.put("a", 1, 2, D1);

    // A folder where the temporary file should go: writing it fails.
    fs::create_directory(f.path.string() + ".tmp");
    write_file(f.path.string() + ".tmp/keep", "x");
    // The failure is not reported to the caller.
    cache.save();
    // The cache stays dirty so a later save can retry.
    EXPECT_TRUE(cache.dirty());
    // The old file is untouched.
    EXPECT_EQ(f.text(), before);

    // Removing the obstacle lets a later save succeed.
    fs::remove_all(f.path.string() + ".tmp");
    cache.save();
    EXPECT_FALSE(cache.dirty());
    // A fresh load shows the retry wrote the entry.
    EXPECT_EQ(HashCache(f.path).get("a", 1, 2), D1);
}

TEST(HashCache, FolderThatIsAFileNeverSaves) {
    TempDir dir;
    write_file(dir / "plain", "x");
    // The cache's folder is a plain file, so neither reading nor writing the cache can succeed.
    HashCache cache(dir / "plain" / std::string(CACHE_NAME));
    EXPECT_EQ(cache.size(), 0u);
    cache.put("a", 1, 2, D1);
    cache.save();
    EXPECT_TRUE(cache.dirty());
    // The plain file's content is left as it was.
    EXPECT_EQ(read_file(dir / "plain"), "x");
}

TEST(HashCache, RenameFailureLeavesCacheFileAndStaysDirty) {
    CacheFile f;
    // A non-empty folder at the cache path: the temporary file is written but cannot replace it.
    fs::create_directory(f.path);
    write_file(f.path / "keep", "x");
    HashCache cache(f.path);
    cache.put("a", 1, 2, D1);
    cache.save();
    EXPECT_TRUE(cache.dirty());
    // The folder at the cache path survives the failed replace.
    EXPECT_TRUE(fs::is_directory(f.path));
}

TEST(HashCache, FailedRenameRemovesTheTemporaryFile) {
    CacheFile f;
    fs::create_directory(f.path);
    write_file(f.path / "keep", "x");
    HashCache cache(f.path);
    cache.put("a", 1, 2, D1);
    cache.save();
    EXPECT_TRUE(cache.dirty());
    // Once the rename fails, the temporary file is removed rather than left beside the cache.
    EXPECT_FALSE(fs::exists(f.path.string() + ".tmp"));
}

TEST(HashCache, TemporaryFileIsNeverWrittenThroughALink) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    TempDir dir;
    const auto outside = dir / "outside.txt";
    write_file(outside, "precious");
    const auto game = dir / "game";
    const auto cache_path = game / std::string(CACHE_NAME);
    fs::create_directories(game);
    // A symbolic link at the temporary name points to a file outside the game folder.
    fs::create_symlink(outside, cache_path.string() + ".tmp");

    HashCache cache(cache_path);
    cache.put("a", 1, 2, D1);
    cache.save();
    // The save still succeeds despite the link.
    EXPECT_FALSE(cache.dirty());
    // The link's target keeps its content, and no link remains at either name.
    EXPECT_EQ(read_file(outside), "precious");
    EXPECT_FALSE(fs::exists(cache_path.string() + ".tmp"));
    EXPECT_FALSE(fs::is_symlink(cache_path));
    EXPECT_EQ(HashCache(cache_path).get("a", 1, 2), D1);
}

// A cache file of many MiB is read a few MiB at a time: entries, non-ASCII keys and a token
// longer than any piece all come through; a fault far into the file still discards it.
TEST(HashCache, BigFilesReadInPiecesLikeWhole) {
    const std::string key_tail = "/\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80";  // é, U+1F600
    // Builds a file of n entries, each keyed "k<i>" plus key_tail with size 1 and mtime i,
    // inserting middle just before entry n/2.
    const auto file_text = [&](std::size_t n, const std::string& middle) {
        std::string text = R"({"version": 1, "game_version": null, "entries": {)";
        for (std::size_t i = 0; i < n; ++i) {
            if (i) text += ", ";
            if (i == n / 2) text += middle;
            text += "\"k" + std::to_string(i) + key_tail + "\": " + entry_text(1, i, D1);
        }
        return text + "}}";
    };
    struct Case {
        const char* name;
        std::string middle;  // put before the middle entry
        std::size_t entries;
    };
    const std::size_t n = 36000;  // some 5 MiB: more than one piece
    // A long note value adds one entry (n + 1), blanks add none, and a fault near the middle
    // empties the cache.
    const Case cases[] = {
        {"usual entries", "", n},
        {"a value longer than a piece", "\"note\": \"" + std::string(5 << 20, 'x') + "\", ", n + 1},
        {"blanks longer than a piece", std::string(5 << 20, ' '), n},
        {"invalid UTF-8 late in the file", "\"bad\xC3\": 1, ", 0},
        {"a syntax error late in the file", "\"bad\": , ", 0},
    };
    // The file is read in pieces of 4 MiB: a key whose first non-ASCII byte is the last byte
    // of the first piece, moved there by blanks between entries.
    std::string cut = file_text(n, "");
    const std::size_t piece = 4u << 20;
    // Takes the first entry separator found from 400 bytes before the 4 MiB mark, then steps past
    // ", " to the key's opening quote.
    const std::size_t entry = cut.find(", \"k", piece - 400) + 2;
    // Offset of that key's first non-ASCII byte, the 0xC3 that begins é.
    const std::size_t first_wide = cut.find('\xC3', entry);
    // Inserting piece - 1 - first_wide blanks before the entry shifts that byte to the last offset
    // of the first piece; with first_wide at piece - 300, 299 blanks go in.
    cut.insert(entry, piece - 1 - first_wide, ' ');
    ASSERT_EQ(static_cast<unsigned char>(cut[piece - 1]), 0xC3);
    for (const auto& c : cases) {
        CacheFile f;
        f.write(file_text(n, c.middle));
        HashCache cache(f.path);
        EXPECT_EQ(cache.size(), c.entries) << c.name;
        // A rejected file has no entries to look up.
        if (c.entries == 0) continue;
        // The first, middle and last entries lie in different pieces of the file.
        for (std::size_t i : {std::size_t{0}, n / 2, n - 1})
            EXPECT_EQ(cache.get("k" + std::to_string(i) + key_tail, 1, i), D1) << c.name << i;
    }
    CacheFile f;
    f.write(cut);
    HashCache cache(f.path);
    // The multibyte character split across pieces still decodes, and every entry is kept.
    EXPECT_EQ(cache.size(), n);
}

// Many keys put, dropped, put again and replaced, across saves and loads, against a plain model
// of what the cache must hold and in which order.
TEST(HashCache, ManyKeysKeepTheirEntriesAndOrder) {
    CacheFile f;
    std::vector<std::pair<std::string, int>> model;  // key and size, in file order
    const auto find = [&](const std::string& key) {
        return std::find_if(model.begin(), model.end(), [&](auto& e) { return e.first == key; });
    };
    {
        HashCache cache(f.path);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 1500; ++i) {
                // Keys spread over 50 folders, one key per value of i.
                const std::string key = "d" + std::to_string(i % 50) + "/f" + std::to_string(i);
                // Each round drops a different third of the keys, so keys are dropped, put again
                // at the end, or replaced in place across rounds.
                if ((i + round) % 3 == 0) {
                    cache.drop(key);
                    if (auto it = find(key); it != model.end()) model.erase(it);
                } else {
                    // The size depends on the round, so a put on an existing key really changes
                    // its value.
                    cache.put(key, i + round, 1, D1);
                    if (auto it = find(key); it != model.end()) {
                        it->second = i + round;
                    } else {
                        model.emplace_back(key, i + round);
                    }
                }
            }
            // Saving partway checks that a save does not disturb the order of later changes.
            if (round == 1) cache.save();
        }
        cache.save();
        EXPECT_EQ(cache.size(), model.size());
    }
    HashCache again(f.path);
    ASSERT_EQ(again.size(), model.size());
    std::string expected = "{\"version\": 1, \"game_version\": null, \"entries\": {";
    for (std::size_t k = 0; k < model.size(); ++k) {
        if (k) expected += ", ";
        expected += "\"" + model[k].first + "\": " + entry_text(model[k].second, 1, D1);
        EXPECT_EQ(again.get(model[k].first, model[k].second, 1), D1) << model[k].first;
    }
    // The saved text lists entries in model order: replaced keys keep their place and re-put keys
    // sit at the end.
    EXPECT_EQ(f.text(), expected + "}}");
    EXPECT_EQ(find("d1/f1"), model.end());  // dropped in the last round
    EXPECT_EQ(again.get("d1/f1", 1, 1), std::nullopt);
}

TEST(HashCache, ConcurrentLookupsAndChangesAreSerialised) {
    CacheFile f;
    HashCache cache(f.path);
    constexpr int kThreads = 6;
    constexpr int kPerThread = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread works on its own keys and on the shared key, and every tenth iteration adds
        // a batch.
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string own = "t" + std::to_string(t) + "/" + std::to_string(i);
                cache.put(own, i, t, D1);
                EXPECT_EQ(cache.get(own, i, t), D1);
                cache.put("shared", i, 0, D2);
                (void)cache.get("shared", i, 0);
                // Own keys with odd i are dropped, so half of each thread's keys remain.
                if (i % 2) cache.drop(own);
                if (i % 10 == 0) {
                    const std::string more = own + "+";
                    const HashCache::Record batch[] = {{more, 1, 1, D2}, {"shared", 1, 1, D3}};
                    cache.put_all(batch);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    // Expected size: 6 × 400 / 2 = 1200 own keys kept, plus 1 shared key, plus 6 × 400 / 10 = 240
    // never-dropped batch keys, for 1441 in all.
    EXPECT_EQ(cache.size(),
              static_cast<std::size_t>(kThreads * kPerThread / 2 + 1 + kThreads * kPerThread / 10));
    cache.save();
    HashCache again(f.path);
    EXPECT_EQ(again.size(), cache.size());
    for (int t = 0; t < kThreads; ++t) {
        // Key /0 has even i and survives; key /1 has odd i and was dropped.
        EXPECT_EQ(again.get("t" + std::to_string(t) + "/0", 0, t), D1);
        EXPECT_EQ(again.get("t" + std::to_string(t) + "/1", 1, t), std::nullopt);
    }
}

}  // namespace
}  // namespace vel
