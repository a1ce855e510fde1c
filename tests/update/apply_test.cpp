#include "update/apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content_server.hpp"
#include "core/config/constants.hpp"
#include "core/hashing/sha256.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "update/partials.hpp"

namespace vel {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

using Line = std::pair<std::string, std::string>;

struct Progress {
    std::int64_t done_units, total_units, done_bytes, total_bytes;
};

// A game folder, a served folder on a real loopback server, and what the run reported.
class Apply : public ::testing::Test {
  protected:
    TempDir tmp{"vel-apply"};
    fs::path served = tmp / "served";
    fs::path game = tmp / "game";
    std::optional<ContentServer> server;
    std::vector<Line> lines;
    std::vector<Progress> progress;
    std::vector<std::pair<std::string, std::string>> phases;
    Json files = Json::array();
    Json bundles = Json::array();
    PlanRecord plan;
    std::string served_prefix;  // folder of the served tree that the base address names

    void SetUp() override {
        fs::create_directories(served);
        fs::create_directories(game);
        server.emplace(served);
        server->start();
    }
    // Our kept-alive connection would hold the server's stop for its keep-alive time.
    void TearDown() override { http_drop_connections(); }

    std::string base() const { return server->url(); }

    ApplyOptions options() {
        ApplyOptions o;
        o.log = [this](const std::string& m, std::string_view c) {
            lines.emplace_back(m, std::string(c));
        };
        o.progress = [this](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
            progress.push_back({a, b, c, d});
        };
        o.on_phase = [this](std::string_view phase, const std::string& bn) {
            phases.emplace_back(std::string(phase), bn);
        };
        return o;
    }

    // A needed entry for `content`; listed in the manifest, and served unless `serve` is false.
    FileEntry need(const std::string& rel, const std::string& content,
                   std::optional<std::string> bundle = std::nullopt, bool serve = true,
                   std::string reason = "hilang") {
        FileEntry e;
        e.path = rel;
        e.sha256 = sha256_hex(content);
        e.size = static_cast<std::int64_t>(content.size());
        e.bundle = bundle;
        e.reason = std::move(reason);
        if (serve) test::write_file(served / served_prefix / rel, content);
        Json item = {{"path", rel}, {"sha256", e.sha256}, {"size", *e.size}};
        if (bundle) item["bundle"] = *bundle;
        files.push_back(item);
        plan.need.push_back(e);
        return e;
    }

    // Lists a served zip as a bundle; its digest is taken from the file unless given.
    void list_bundle(const std::string& rel, bool with_size = true,
                     std::optional<std::string> digest = std::nullopt) {
        const fs::path zip = served / rel;
        Json item = {{"path", rel}, {"sha256", digest ? *digest : sha256_file(zip)}};
        if (with_size) item["size"] = fs::file_size(zip);
        bundles.push_back(item);
    }

    Json manifest(const std::string& base_url) const {
        Json m = {{"files", files}, {"bundles", bundles}};
        if (!base_url.empty()) m["base_url"] = base_url;
        return m;
    }

    ApplyResult run(HashCache& cache, const ApplyOptions& o, std::string_view base_arg = {},
                    const std::string& manifest_base = "") {
        return apply_update(plan, manifest(manifest_base.empty() ? base() : manifest_base), game,
                            base_arg, cache, o);
    }

    // Eight transfers at once, each keeping what it got when broken off.
    ApplyOptions parallel_options() {
        ApplyOptions o = options();
        o.jobs = 8;
        o.resume = true;
        return o;
    }

    // Runs with `o` and presses BATAL once an answer has come (its validator lies beside the
    // partial file): a loaded machine, or wine, may take a while, and an unanswered transfer
    // keeps nothing. Also tells how long the run took to end after the press.
    struct Cancelled {
        ApplyResult result;
        std::chrono::steady_clock::duration after_press;
    };
    Cancelled run_cancelled(HashCache& cache, ApplyOptions o, std::string_view base_arg) {
        CancelFlag cancel;
        std::chrono::steady_clock::time_point pressed;
        std::thread setter([&] {
            const auto answered = [&] {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(game, ec))
                    if (e.path().extension() == ".tag") return true;
                return false;
            };
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!answered() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            pressed = std::chrono::steady_clock::now();
            cancel.set();
        });
        o.cancel = &cancel;
        Cancelled out{run(cache, o, base_arg), {}};
        setter.join();
        out.after_press = std::chrono::steady_clock::now() - pressed;
        return out;
    }

    bool recorded(const HashCache& cache, const std::string& rel) const {
        const auto st = platform::stat_regular(game / rel);
        if (!st) return false;
        const auto digest = cache.get(rel, st->size, st->mtime_ns);
        return digest && *digest == sha256_file(game / rel);
    }

    bool leftovers() const {
        for (const auto& e : fs::recursive_directory_iterator(game)) {
            const auto ext = e.path().extension();
            if (ext == ".part" || ext == ".dl") return true;
        }
        return false;
    }

    HashCache open_cache() const { return HashCache(game / std::string(CACHE_NAME)); }
};

TEST_F(Apply, EmptyNeedDownloadsNothingAndSavesTheCache) {
    HashCache cache = open_cache();
    cache.put("old.txt", 1, 1, std::string(64, 'a'));  // something to save
    const auto result = run(cache, options());
    EXPECT_EQ(result.updated, 0);
    EXPECT_EQ(result.failed, 0);
    EXPECT_TRUE(result.reasons.empty());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(server->requests(), 0u);
    EXPECT_TRUE(fs::exists(game / std::string(CACHE_NAME)));
}

TEST_F(Apply, UnusableBaseAddressFailsEverything) {
    need("a.txt", "alpha");
    need("b.txt", "beta");
    const std::string empty_text =
        "  base_url kosong, launcher tidak tahu harus mengunduh dari mana.";
    const std::string scheme_text = "  base_url harus http:// atau https://";
    struct Case {
        std::string argument, manifest_base, message;
    } cases[] = {
        {"", "", empty_text},
        {"   ", "", empty_text},  // a blank argument is taken, not the manifest's
        {"ftp://127.0.0.1/files/", "", scheme_text},
        {"", "file:///srv/files", scheme_text},
        {"", "http://", scheme_text},
    };
    for (const auto& c : cases) {
        lines.clear();
        HashCache cache = open_cache();
        cache.put("a.txt", 1, 1, std::string(64, 'a'));
        Json m = manifest(c.manifest_base);
        if (c.manifest_base.empty()) m.erase("base_url");
        if (c.argument == "   ") m["base_url"] = base();
        const auto result = apply_update(plan, m, game, c.argument, cache, options());
        EXPECT_EQ(result.updated, 0) << c.argument << c.manifest_base;
        EXPECT_EQ(result.failed, 2);
        EXPECT_TRUE(result.reasons.empty());
        EXPECT_EQ(lines, (std::vector<Line>{{c.message, std::string(ERROR)}}));
    }
    EXPECT_EQ(server->requests(), 0u);
    EXPECT_FALSE(fs::exists(game / std::string(CACHE_NAME)));  // never saved
}

TEST_F(Apply, SeveralTrailingSlashesActLikeOne) {
    served_prefix = "files";
    need("a b.txt", "alpha");
    HashCache cache = open_cache();
    // The argument wins over the manifest's base; blanks around it are removed.
    const auto result =
        run(cache, options(), "  " + server->url("files") + "///  ", "http://127.0.0.1:1/unused");
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(test::read_file(game / "a b.txt"), "alpha");
    EXPECT_EQ(lines, (std::vector<Line>{{"  \u2713 a b.txt  (hilang)", std::string(SUCCESS)}}));
}

TEST_F(Apply, FailuresAreLoggedWholeAndReasonsCollectedOnce) {
    need("a.txt", "alpha", std::nullopt, false);
    need("b.txt", "beta", std::nullopt, false);
    need("c.txt", "gamma");
    plan.need.back().size = 6;  // the server sends 5 bytes
    HashCache cache = open_cache();
    const auto result = run(cache, options());
    EXPECT_EQ(result.updated, 0);
    EXPECT_EQ(result.failed, 3);
    EXPECT_EQ(result.reasons, (std::vector<std::string>{"berkasnya tidak ada di server",
                                                        "berkas di server tidak lengkap"}));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[0].first.starts_with("  \u2717 a.txt: unduhan gagal (")) << lines[0].first;
    EXPECT_TRUE(lines[0].first.ends_with(") \u2014 berkasnya tidak ada di server"));
    EXPECT_EQ(lines[0].first.find('|'), std::string::npos);
    EXPECT_EQ(lines[0].second, ERROR);
    EXPECT_EQ(lines[1], (Line{"      URL yang dicoba: " + base() + "a.txt", std::string(MUTED)}));
    EXPECT_EQ(lines[4], (Line{"  \u2717 c.txt: ukuran tidak cocok (5 != 6) \u2014 berkas di server "
                              "tidak lengkap",
                              std::string(ERROR)}));
    EXPECT_EQ(lines[5], (Line{"      URL yang dicoba: " + base() + "c.txt", std::string(MUTED)}));
    EXPECT_FALSE(fs::exists(game / "c.txt"));
    EXPECT_FALSE(leftovers());
}

// Ten members of one bundle, two of which carry wrong content inside the zip.
class ApplyBundle : public Apply {
  protected:
    std::vector<std::string> contents;

    void build(bool serve_singles = true) {
        test::ZipBuilder zip(served / "packs/b.zip");
        for (int i = 0; i < 10; ++i) {
            contents.push_back(test::make_bytes(2000 + i, static_cast<std::uint32_t>(i)));
            const std::string rel = "data/f" + std::to_string(i);
            need(rel, contents.back(), "packs/b.zip", serve_singles, i == 3 ? "beda" : "hilang");
            zip.file(rel, i == 3 || i == 7 ? "tampered" : contents.back());
            if (i == 4) need("solo.txt", "solo");
        }
    }
};

TEST_F(ApplyBundle, FailedMembersAreFetchedSinglyAtTheEnd) {
    build();
    list_bundle("packs/b.zip");
    HashCache cache = open_cache();
    const auto result = run(cache, options());

    EXPECT_EQ(result.updated, 11);
    EXPECT_EQ(result.failed, 0);
    EXPECT_TRUE(result.reasons.empty());
    const std::string mismatch = "isi di bundel tidak cocok dengan manifest";
    EXPECT_EQ(lines, (std::vector<Line>{
                         {"  Menarik bundel packs/b.zip untuk 10 berkas", std::string(MUTED)},
                         {"  2 berkas gagal dikeluarkan dari bundel.", std::string(WARNING)},
                         {"  ! data/f3: " + mismatch + ", dicoba satuan", std::string(WARNING)},
                         {"  ! data/f7: " + mismatch + ", dicoba satuan", std::string(WARNING)},
                         {"  \u2713 solo.txt  (hilang)", std::string(SUCCESS)},
                         {"  \u2713 data/f3  (beda)", std::string(SUCCESS)},
                         {"  \u2713 data/f7  (hilang)", std::string(SUCCESS)},
                     }));
    EXPECT_EQ(phases, (std::vector<std::pair<std::string, std::string>>{
                          {"download", "packs/b.zip"}, {"extract", "packs/b.zip"}}));
    EXPECT_EQ(server->requests(), 4u);  // the zip, solo.txt, f3, f7
    for (int i = 0; i < 10; ++i) {
        const std::string rel = "data/f" + std::to_string(i);
        EXPECT_EQ(test::read_file(game / rel), contents[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(recorded(cache, rel)) << rel;
    }
    EXPECT_TRUE(recorded(cache, "solo.txt"));
    EXPECT_FALSE(leftovers());

    // Totals stay fixed: the zip's size plus the single file, eleven units.
    ASSERT_FALSE(progress.empty());
    const auto zip_size = static_cast<std::int64_t>(fs::file_size(served / "packs/b.zip"));
    for (const auto& p : progress) {
        EXPECT_EQ(p.total_units, 11);
        EXPECT_EQ(p.total_bytes, zip_size + 4);
    }
    EXPECT_EQ(progress.front().done_units, 0);
    EXPECT_EQ(progress.front().done_bytes, 0);
    // Refetches after the extraction count again: more bytes than the total.
    EXPECT_EQ(progress.back().done_bytes, zip_size + 4 + 2003 + 2007);
    // The saved cache holds the records too.
    HashCache reloaded = open_cache();
    EXPECT_TRUE(recorded(reloaded, "data/f0"));
}

TEST_F(ApplyBundle, FailedBundleDownloadFailsAllItsEntries) {
    build();
    list_bundle("packs/b.zip", true, std::string(64, 'c'));
    HashCache cache = open_cache();
    const auto result = run(cache, options());
    EXPECT_EQ(result.updated, 1);  // solo.txt
    EXPECT_EQ(result.failed, 10);
    EXPECT_EQ(result.reasons, std::vector<std::string>{"isi berkas di server tidak sesuai daftar"});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              (Line{"  \u2717 bundel packs/b.zip: hash tidak cocok, berkas dari server "
                    "tidak sesuai manifest \u2014 isi berkas di server tidak sesuai daftar",
                    std::string(ERROR)}));
    EXPECT_EQ(lines[2],
              (Line{"      URL yang dicoba: " + base() + "packs/b.zip", std::string(MUTED)}));
    EXPECT_EQ(server->requests(), 2u);  // the zip and solo.txt: no member is fetched singly
    EXPECT_EQ(phases.size(), 1u);
    EXPECT_FALSE(leftovers());
}

TEST_F(ApplyBundle, UnopenableBundleFailsItsEntriesWithoutReason) {
    build();
    test::write_not_a_zip(served / "packs/b.zip");
    list_bundle("packs/b.zip", false);  // no size: the needed entries' sizes count instead
    HashCache cache = open_cache();
    const auto result = run(cache, options());
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.failed, 10);
    EXPECT_TRUE(result.reasons.empty());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[1].first.starts_with("  \u2717 bundel packs/b.zip gagal dibuka ("))
        << lines[1].first;
    EXPECT_EQ(lines[1].second, ERROR);
    EXPECT_EQ(server->requests(), 2u);
    EXPECT_FALSE(leftovers());
    ASSERT_FALSE(progress.empty());
    std::int64_t needed_bytes = 4;
    for (int i = 0; i < 10; ++i) needed_bytes += 2000 + i;
    EXPECT_EQ(progress.front().total_bytes, needed_bytes);
}

TEST_F(ApplyBundle, CancelBeforeTheRunIsLoggedForBundlesAndSingles) {
    build();
    list_bundle("packs/b.zip");
    CancelFlag cancel;
    cancel.set();
    ApplyOptions o = options();
    o.cancel = &cancel;
    HashCache cache = open_cache();
    const auto result = run(cache, o);
    EXPECT_EQ(result.updated, 0);
    EXPECT_EQ(result.failed, 0);  // nothing attempted, nothing counted
    EXPECT_EQ(lines, (std::vector<Line>{{"  Dibatalkan.", std::string(WARNING)},
                                        {"  Dibatalkan.", std::string(WARNING)}}));
    EXPECT_EQ(server->requests(), 0u);
}

TEST_F(ApplyBundle, EntriesSharingAPathAreExtractedOnce) {
    build();
    plan.need.push_back(plan.need.front());  // data/f0 needed twice
    list_bundle("packs/b.zip");
    HashCache cache = open_cache();
    const auto result = run(cache, options());
    EXPECT_EQ(result.updated, 11);  // 10 distinct bundle paths (two refetched) + solo.txt
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(lines.front().first, "  Menarik bundel packs/b.zip untuk 11 berkas");
    EXPECT_EQ(test::read_file(game / "data/f0"), contents[0]);
}

// The count tells the files that have ended, installed or failed, as each ends: many transfers
// run at once, and a first file slow to come must not hold the count at nothing while the
// others arrive.
TEST_F(Apply, TheCountTellsFilesThatHaveEndedInAnyOrder) {
    test::LoopbackServer slow;
    const std::string first(4096, 'f');
    need("first.bin", first, std::nullopt, false);
    for (const std::string rel : {"b.bin", "c.bin", "d.bin"}) {
        need(rel, "content of " + rel, std::nullopt, false);
        slow.serve("/" + rel, "content of " + rel);
    }
    need("gone.bin", "not served", std::nullopt, false);
    slow.status("/gone.bin", 404);
    std::atomic<bool> others_counted{false};
    slow.on("/first.bin", [&](const httplib::Request&, httplib::Response& res) {
        // Held until the four others are counted; without that count, for 10 s.
        for (int i = 0; i < 1000 && !others_counted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(first, "application/octet-stream");
    });
    ApplyOptions o = options();
    o.jobs = 5;
    o.progress = [&](std::int64_t done, std::int64_t total, std::int64_t db, std::int64_t tb) {
        progress.push_back({done, total, db, tb});
        if (done == 4) others_counted = true;
    };
    HashCache cache = open_cache();
    const auto result = run(cache, o, slow.url("/"));
    EXPECT_EQ(result.updated, 4);
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(others_counted);
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i].done_units, progress[i - 1].done_units);
    EXPECT_EQ(progress.front().done_units, 0);
    EXPECT_EQ(progress.back().done_units, 5);
    // The report still reads in manifest order.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), Line("  \u2713 first.bin  (hilang)", std::string(SUCCESS)));
}

TEST_F(Apply, CancelDuringADownloadStopsTheRunButStillDeletes) {
    need("big.bin", test::make_bytes(3 * CHUNK, 9));
    need("next.bin", "next");
    test::write_file(game / "junk.txt", "unlisted");
    plan.extra = {"junk.txt"};
    CancelFlag cancel;
    ApplyOptions o = options();
    o.cancel = &cancel;
    o.delete_extra = true;
    o.progress = [&](std::int64_t, std::int64_t, std::int64_t done_bytes, std::int64_t) {
        if (done_bytes > 0) cancel.set();
    };
    HashCache cache = open_cache();
    const auto result = run(cache, o);
    EXPECT_EQ(result.updated, 0);
    EXPECT_EQ(result.failed, 1);
    EXPECT_EQ(result.reasons, std::vector<std::string>{"dibatalkan"});
    EXPECT_EQ(lines, (std::vector<Line>{
                         {"  \u2717 big.bin: dibatalkan", std::string(ERROR)},
                         {"      URL yang dicoba: " + base() + "big.bin", std::string(MUTED)},
                         {"  Dibatalkan.", std::string(WARNING)},
                         {"\n  Menghapus 1 berkas asing\u2026", std::string(WARNING)},
                         {"  \u2212 junk.txt", std::string(MUTED)},
                     }));
    EXPECT_FALSE(fs::exists(game / "big.bin"));
    EXPECT_FALSE(fs::exists(game / "junk.txt"));
    EXPECT_FALSE(leftovers());
}

TEST_F(Apply, WhatCannotFitOnTheDiskFetchesNothing) {
    const auto free = platform::free_space(game);
    ASSERT_TRUE(free.has_value());
    const auto most = std::numeric_limits<std::int64_t>::max();
    const auto half = static_cast<std::int64_t>(*free / 2 + (64 << 20));  // fits alone
    struct Case {
        std::string name;
        std::vector<std::int64_t> sizes;  // of the needed entries after "small.txt"
        std::string needed;               // as the line shows it; empty: not checked
    } cases[] = {
        {"one file larger than the free space",
         {static_cast<std::int64_t>(1) << 50},
         "1048576.0 GB"},
        {"files that fit alone but not together", {half, half}, ""},
        {"sizes whose sum overflows", {most, most}, "8589934592.0 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        files = Json::array();
        plan = {};
        need("small.txt", "alpha");
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            need("big" + std::to_string(i), "", std::nullopt, false);
            plan.need.back().size = c.sizes[i];
        }
        test::write_file(game / "junk.txt", "unlisted");
        plan.extra = {"junk.txt"};
        ApplyOptions o = options();
        o.delete_extra = true;
        HashCache cache = open_cache();
        cache.put("small.txt", 1, 1, std::string(64, 'a'));
        const auto result = run(cache, o);
        EXPECT_EQ(result.updated, 0);
        EXPECT_EQ(result.failed, static_cast<std::int64_t>(plan.need.size()));
        EXPECT_EQ(result.reasons, std::vector<std::string>{"ruang disk tidak cukup"});
        ASSERT_EQ(lines.size(), 1u);
        const std::string& line = lines[0].first;
        EXPECT_TRUE(line.starts_with("  Ruang disk tidak cukup: perlu " + c.needed)) << line;
        EXPECT_TRUE(line.ends_with(". Tidak ada yang diunduh.")) << line;
        EXPECT_NE(line.find(", tersedia "), std::string::npos) << line;
        EXPECT_EQ(lines[0].second, ERROR);
        EXPECT_EQ(server->requests(), 0u);
        EXPECT_FALSE(fs::exists(game / "small.txt"));
        EXPECT_TRUE(fs::exists(game / "junk.txt"));
        EXPECT_FALSE(fs::exists(game / std::string(CACHE_NAME)));  // never saved
    }
}

TEST_F(Apply, DeletionFailuresWarnAndTheRestGoOn) {
    test::write_file(game / "busy/inner.txt", "a folder stands where a file was listed");
    test::write_file(game / "junk.txt", "unlisted");
    plan.extra = {"busy", "gone.txt", "../outside.txt", "junk.txt"};
    test::write_file(tmp / "outside.txt", "not ours");
    HashCache cache = open_cache();
    cache.put("junk.txt", 8, 1, std::string(64, 'a'));
    ApplyOptions o = options();
    o.delete_extra = true;
    const auto result = run(cache, o);
    EXPECT_EQ(result.updated, 0);
    EXPECT_EQ(result.failed, 0);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (Line{"\n  Menghapus 4 berkas asing\u2026", std::string(WARNING)}));
    EXPECT_TRUE(lines[1].first.starts_with("  ! gagal menghapus busy: ")) << lines[1].first;
    EXPECT_EQ(lines[1].second, WARNING);
    EXPECT_TRUE(lines[2].first.starts_with("  ! gagal menghapus gone.txt: ")) << lines[2].first;
    EXPECT_EQ(lines[3], (Line{"  \u2212 junk.txt", std::string(MUTED)}));
    EXPECT_TRUE(fs::exists(game / "busy/inner.txt"));
    EXPECT_TRUE(fs::exists(tmp / "outside.txt"));
    EXPECT_FALSE(fs::exists(game / "junk.txt"));
    EXPECT_FALSE(cache.get("junk.txt", 8, 1).has_value());
}

// What a run reports, and what it leaves in the game folder, with `jobs` transfers at once.
struct RunRecord {
    std::vector<Line> lines;
    std::int64_t updated = 0, failed = 0;
    std::vector<std::string> reasons;
    std::map<std::string, std::string> folder;  // every file left, by relative path
};

TEST_F(ApplyBundle, ReportIsTheSameWhateverTheNumberOfJobs) {
    // Failures of every kind among many successes; bundles that install, fail their download
    // (corrupt, missing) or cannot be opened, one whose failed members come back as single
    // files; and unlisted files to delete.
    build();
    list_bundle("packs/b.zip");
    struct ExtraBundle {
        std::string name;
        int members;
        enum { Good, Corrupt, Missing, NotAZip } kind;
    };
    const std::vector<ExtraBundle> extra_bundles = {{"packs/c.zip", 4, ExtraBundle::Good},
                                                    {"packs/bad.zip", 3, ExtraBundle::Corrupt},
                                                    {"packs/gone.zip", 3, ExtraBundle::Missing},
                                                    {"packs/notzip.zip", 2, ExtraBundle::NotAZip},
                                                    {"packs/d.zip", 5, ExtraBundle::Good}};
    for (const auto& b : extra_bundles) {
        {
            test::ZipBuilder zip(served / b.name);
            for (int i = 0; i < b.members; ++i) {
                const std::string rel =
                    b.name.substr(6, b.name.size() - 10) + "/m" + std::to_string(i);
                const std::string content = test::make_bytes(3000 + static_cast<std::size_t>(i),
                                                             static_cast<std::uint32_t>(40 + i)) +
                                            rel;
                need(rel, content, b.name);
                zip.file(rel, content);
            }
        }
        if (b.kind == ExtraBundle::NotAZip) test::write_not_a_zip(served / b.name);
        list_bundle(
            b.name, true,
            b.kind == ExtraBundle::Corrupt ? std::optional(std::string(64, 'c')) : std::nullopt);
        if (b.kind == ExtraBundle::Missing) fs::remove(served / b.name);
    }
    for (int i = 0; i < 24; ++i)
        need("many/file" + std::to_string(i) + ".txt", "many " + std::to_string(i));
    need("missing.txt", "never served", std::nullopt, false);
    need("short.txt", "gamma");
    plan.need.back().size = 6;  // the server sends 5 bytes
    need("wrong.txt", "right content");
    test::write_file(served / "wrong.txt", "wrong content");
    need("../outside.txt", "outside");
    need("late.txt", "late");
    plan.extra = {"junk.txt", "gone.txt"};

    auto run_with = [&](unsigned jobs) {
        fs::remove_all(game);
        fs::create_directories(game);
        test::write_file(game / "junk.txt", "unlisted");
        lines.clear();
        HashCache cache = open_cache();
        ApplyOptions o = options();
        o.delete_extra = true;
        o.jobs = jobs;
        const auto result = run(cache, o);
        RunRecord record{lines, result.updated, result.failed, result.reasons, {}};
        for (const auto& e : fs::recursive_directory_iterator(game)) {
            if (!e.is_regular_file() || e.path().filename() == std::string(CACHE_NAME)) continue;
            record.folder[fs::relative(e.path(), game).generic_string()] =
                test::read_file(e.path());
        }
        return record;
    };
    const RunRecord one = run_with(1);
    const RunRecord many = run_with(8);
    EXPECT_EQ(one.updated, 45);
    EXPECT_EQ(one.failed, 12);
    EXPECT_EQ(many.lines, one.lines);
    EXPECT_EQ(many.updated, one.updated);
    EXPECT_EQ(many.failed, one.failed);
    EXPECT_EQ(many.reasons, one.reasons);
    EXPECT_EQ(many.folder, one.folder);
    EXPECT_FALSE(leftovers());
}

TEST_F(Apply, ACutTransferIsContinuedInTheSameRunNotFetchedAgain) {
    // A 48 MiB file whose first answer breaks at 32 MiB: the server sends it about once.
    constexpr std::int64_t MiB = 1 << 20;
    const std::string big = test::make_bytes(48 * MiB, 27);
    need("big.bin", big);
    server->set_cut(32 * MiB);
    HashCache cache = open_cache();
    ApplyOptions o = options();
    o.resume = true;
    o.retry = DEFAULT_RETRY;
    o.retry.first_delay = std::chrono::milliseconds(10);
    const auto result = run(cache, o);
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(sha256_file(game / "big.bin"), sha256_hex(big));
    const double sent = static_cast<double>(server->bytes_sent()) / static_cast<double>(big.size());
    std::printf("  [resume] a 48 MiB file cut at 32 MiB: the server sent %.3f of its size\n", sent);
    EXPECT_LE(sent, 1.1);
    EXPECT_EQ(server->requests(), 2u);
    EXPECT_FALSE(leftovers());
    for (const auto& e : fs::directory_iterator(game))
        EXPECT_FALSE(e.path().filename().string().ends_with(".tag")) << e.path();
}

TEST_F(Apply, StalePartialFilesAreRemovedAtTheEnd) {
    const auto wanted = need("a.txt", "alpha");
    const std::string keep = "a.txt" + resumable_suffix(wanted.sha256);
    // Partial files of earlier runs: of a file no longer listed, of another digest of a listed
    // one, a link in that form, and a listed file that merely looks like one.
    const std::string gone = "old.bin.0123456789abcdef.part";
    const std::string other = "a.txt.fedcba9876543210.part";
    test::write_file(game / gone, "x");
    test::write_file(game / (gone + ".tag"), "E \"1\"");
    test::write_file(game / other, "x");
    need("look.0123456789abcdef.part", "listed");
    plan.need.pop_back();  // listed, present, not needed
    test::write_file(game / "look.0123456789abcdef.part", "listed");
    // A validator whose partial file is gone (killed after installing, before removing it).
    const auto orphan = need("b.txt", "beta");
    plan.need.pop_back();
    test::write_file(game / "b.txt", "beta");
    const std::string orphan_tag = "b.txt" + resumable_suffix(orphan.sha256) + ".tag";
    test::write_file(game / orphan_tag, "E \"1\"");
    test::write_file(tmp / "victim.txt", "outside");
    // What a run killed while extracting leaves: a member's temporary and the bundle's copy.
    // A ".part" beside a name the manifest does not list is nobody's temporary and stays.
    list_bundle("packs/b.zip", false, std::string(64, 'c'));
    test::write_file(game / "a.txt.part", "member");
    test::write_file(game / "packs/b.zip.dl", "copy");
    test::write_file(game / "packs/b.zip.dl.part", "copy on its way");
    test::write_file(game / "notes.txt.part", "player's");
    // A folder named like a partial file's validator is the player's, whatever it holds.
    test::write_file(game / "older.bin.0123456789abcdef.part.tag" / "saves.txt", "save");
    fs::create_directories(game / "a.txt.0123456789abcdef.part.tag");
    // The launcher's own new build on its way (this program stands for the launcher).
    const std::string launcher_part =
        platform::utf8_path(platform::executable_path().filename()) + ".new.00112233445566aa.part";
    test::write_file(game / launcher_part, "launcher");
#ifndef _WIN32
    fs::create_symlink(tmp / "victim.txt", game / "link.1111111111111111.part");
#endif
    server->set_cut(2);  // a.txt breaks once and its partial file stays for the next attempt
    HashCache cache = open_cache();
    ApplyOptions o = options();
    o.resume = true;  // no retries: a.txt fails, keeping its partial file
    const auto result = run(cache, o);
    EXPECT_EQ(result.failed, 1);
    EXPECT_TRUE(fs::exists(game / keep));
    EXPECT_TRUE(fs::exists(game / (keep + ".tag")));
    EXPECT_FALSE(fs::exists(game / gone));
    EXPECT_FALSE(fs::exists(game / (gone + ".tag")));
    EXPECT_FALSE(fs::exists(game / other));
    EXPECT_EQ(test::read_file(game / "look.0123456789abcdef.part"), "listed");
    EXPECT_FALSE(fs::exists(game / orphan_tag));
    EXPECT_EQ(test::read_file(game / "b.txt"), "beta");
    EXPECT_FALSE(fs::exists(fs::symlink_status(game / "link.1111111111111111.part")));
    EXPECT_EQ(test::read_file(tmp / "victim.txt"), "outside");
    EXPECT_EQ(test::read_file(game / launcher_part), "launcher");
    EXPECT_FALSE(fs::exists(game / "a.txt.part"));
    EXPECT_FALSE(fs::exists(game / "packs/b.zip.dl"));
    EXPECT_FALSE(fs::exists(game / "packs/b.zip.dl.part"));
    EXPECT_EQ(test::read_file(game / "notes.txt.part"), "player's");
    EXPECT_EQ(test::read_file(game / "older.bin.0123456789abcdef.part.tag" / "saves.txt"), "save");
    EXPECT_TRUE(fs::is_directory(game / "a.txt.0123456789abcdef.part.tag"));

    // The next run continues it from where it broke.
    lines.clear();
    HashCache again = open_cache();
    const auto second = run(again, o);
    EXPECT_EQ(second.updated, 1);
    EXPECT_EQ(test::read_file(game / "a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(game / keep));
    EXPECT_FALSE(fs::exists(game / (keep + ".tag")));
}

// What a partial file already holds is neither fetched nor counted again: the run's total is
// the bytes still to fetch, and the bytes counted never pass it.
TEST_F(Apply, ARunCountsOnlyTheBytesStillToFetch) {
    const std::string big = test::make_bytes(300000, 5);
    const auto entry = need("big.bin", big);
    server->set_cut(100000);
    ApplyOptions o = options();
    o.resume = true;
    HashCache cache = open_cache();
    EXPECT_EQ(run(cache, o).failed, 1);  // broken at 100,000 bytes, which stay
    const auto kept = fs::file_size(game / ("big.bin" + resumable_suffix(entry.sha256)));
    ASSERT_GT(kept, 0u);
    progress.clear();
    HashCache again = open_cache();
    EXPECT_EQ(run(again, o).updated, 1);
    ASSERT_FALSE(progress.empty());
    const auto left = static_cast<std::int64_t>(big.size() - kept);
    for (const auto& p : progress) {
        EXPECT_EQ(p.total_bytes, left);
        EXPECT_LE(p.done_bytes, left);
    }
    EXPECT_EQ(progress.back().done_bytes, left);
}

TEST_F(Apply, CancelDuringParallelTransfersLeavesOnlyPartialFilesToContinue) {
    std::vector<std::string> contents;
    for (int i = 0; i < 12; ++i) {
        contents.push_back(test::make_bytes(300000, static_cast<std::uint32_t>(100 + i)));
        need("f" + std::to_string(i) + ".bin", contents.back());
    }
    ContentServer slow(served);
    slow.set_rate(200000);  // every transfer is still running when the flag is set
    slow.start();
    HashCache cache = open_cache();
    const ApplyOptions o = parallel_options();
    const auto [result, after_press] = run_cancelled(cache, o, slow.url());
    EXPECT_LT(after_press, std::chrono::seconds(2));
    EXPECT_EQ(result.updated, 0);
    EXPECT_EQ(result.failed, 8);  // those running; the rest were not attempted
    EXPECT_EQ(result.reasons, std::vector<std::string>{"dibatalkan"});
    EXPECT_EQ(lines.back(), (Line{"  Dibatalkan.", std::string(WARNING)}));
    // What is left is a partial file, with its validator, for each interrupted file: nothing
    // a later run cannot continue or remove.
    // (A transfer still waiting for its answer has nothing to keep.)
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(game)) {
        const std::string name = e.path().filename().string();
        if (name != CACHE_NAME) left.insert(name);
    }
    std::set<std::string> expected;
    for (int i = 0; i < 8; ++i) {
        const std::string part =
            "f" + std::to_string(i) + ".bin" +
            resumable_suffix(sha256_hex(contents[static_cast<std::size_t>(i)]));
        if (left.count(part)) expected.insert({part, part + ".tag"});
    }
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(left, expected);

    // The next run continues them and leaves nothing behind.
    http_drop_connections();
    lines.clear();
    HashCache again = open_cache();
    const auto second = run(again, o);
    EXPECT_EQ(second.updated, 12);
    EXPECT_EQ(second.failed, 0);
    for (std::size_t i = 0; i < contents.size(); ++i)
        EXPECT_EQ(test::read_file(game / ("f" + std::to_string(i) + ".bin")), contents[i]);
    left.clear();
    for (const auto& e : fs::directory_iterator(game)) left.insert(e.path().filename().string());
    left.erase(std::string(CACHE_NAME));
    EXPECT_EQ(left.size(), 12u);  // the files alone
}

TEST_F(Apply, CancelWhileBundlesAndFilesRunLeavesNoStrayTemporary) {
    // Three bundles and nine single files, every transfer still running when the flag is set.
    std::map<std::string, std::string> listed;               // what the folder must hold in the end
    std::vector<std::pair<std::string, std::string>> units;  // (temporary name's base, digest)
    for (int b = 0; b < 3; ++b) {
        const std::string zip_rel = "packs/p" + std::to_string(b) + ".zip";
        {
            test::ZipBuilder zip(served / zip_rel);
            for (int m = 0; m < 3; ++m) {
                const std::string rel = "p" + std::to_string(b) + "/m" + std::to_string(m);
                listed[rel] = test::make_bytes(100000, static_cast<std::uint32_t>(10 * b + m));
                need(rel, listed[rel], zip_rel);
                zip.file(rel, listed[rel], true);
            }
        }
        list_bundle(zip_rel);
        units.emplace_back(zip_rel + ".dl", sha256_file(served / zip_rel));
    }
    for (int i = 0; i < 9; ++i) {
        const std::string rel = "f" + std::to_string(i) + ".bin";
        listed[rel] = test::make_bytes(300000, static_cast<std::uint32_t>(200 + i));
        need(rel, listed[rel]);
        units.emplace_back(rel, sha256_hex(listed[rel]));
    }
    ContentServer slow(served);
    slow.set_rate(200000);
    slow.start();
    HashCache cache = open_cache();
    const ApplyOptions o = parallel_options();
    const auto [result, after_press] = run_cancelled(cache, o, slow.url());
    EXPECT_LT(after_press, std::chrono::seconds(2));
    EXPECT_EQ(result.updated, 0);
    EXPECT_EQ(result.failed, 3 * 3 + 5);  // the three bundles' members and five files
    EXPECT_EQ(result.reasons, std::vector<std::string>{"dibatalkan"});

    auto files_left = [&] {
        std::set<std::string> left;
        for (const auto& e : fs::recursive_directory_iterator(game)) {
            const std::string rel = fs::relative(e.path(), game).generic_string();
            if (e.is_regular_file() && rel != CACHE_NAME) left.insert(rel);
        }
        return left;
    };
    // Nothing but partial files, with their validators, that a later run continues: no bundle
    // copy, no member being extracted.
    const std::set<std::string> left = files_left();
    std::set<std::string> expected;
    for (const auto& [base_name, digest] : units) {
        const std::string part = base_name + resumable_suffix(digest);
        if (left.count(part)) expected.insert({part, part + ".tag"});
    }
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(left, expected);

    // The next run finishes everything and leaves the listed files alone.
    http_drop_connections();
    HashCache again = open_cache();
    const auto second = run(again, o, slow.url());
    http_drop_connections();  // or the server's stop waits for our kept-alive connections
    EXPECT_EQ(second.updated, 18);
    EXPECT_EQ(second.failed, 0);
    std::set<std::string> names;
    for (const auto& [rel, content] : listed) {
        EXPECT_EQ(test::read_file(game / rel), content) << rel;
        names.insert(rel);
    }
    EXPECT_EQ(files_left(), names);
}

}  // namespace
}  // namespace vel
