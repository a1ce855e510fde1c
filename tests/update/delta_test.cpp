// Changed big files rebuilt from the older copy on disk, against real loopback servers that
// serve ranges rightly, ignore them, answer the wrong stretch, send wrong bytes or break off.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "delta/chunk_index.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "net/manifest.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "update/apply.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Output is fixed by the seed, so the same call builds identical bytes in every run and on both
// the server and the checking side.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Three MiB, then the new version: bytes inserted near the start, regions rewritten, a tail.
const std::string& old_content() {
    // 3 << 20 is 3 MiB (3145728 bytes). The function-local static builds it once and shares it
    // across every test.
    static const std::string s = random_bytes(3 << 20, 1);
    return s;
}
const std::string& new_content() {
    static const std::string s = [] {
        std::string n = old_content();
        // Inserting 4096 bytes at offset 10000 moves every later byte of the old data to a
        // different offset in the new file.
        n.insert(10000, random_bytes(4096, 2));
        // Offsets count in the grown string: 16384 bytes are rewritten at 500000, 1000000, ...,
        // 2500000, with seeds 11 to 15.
        for (unsigned i = 1; i <= 5; ++i) n.replace(i * 500000, 16384, random_bytes(16384, i + 10));
        // Final size is 3145728 + 4096 + 100000 = 3249824 bytes.
        n += random_bytes(100000, 4);
        return n;
    }();
    return s;
}

// The reader callback copies up to n bytes from position at and advances it. Once at reaches
// data.size(), min gives 0, which ends the stream. The resulting index is then encoded to bytes.
std::string index_bytes(const std::string& data) {
    std::size_t at = 0;
    const auto index =
        delta::index_stream(delta::DEFAULT_CHUNKS, [&](std::uint8_t* buffer, std::size_t n) {
            n = std::min(n, data.size() - at);
            std::memcpy(buffer, data.data() + at, n);
            at += n;
            return n;
        });
    return delta::encode_index(index);
}

// How the server answers a request with Range.
enum class Ranges {
    Honour,
    Ignore,       // 200 with the whole file
    WrongRange,   // 206 for the stretch one byte later
    WrongBytes,   // 206 as asked, with other bytes
    CutAfterTwo,  // the first two served, every later one broken off halfway
};

class DeltaServer {
  public:
    // Every request for /data.pak goes to answer(), which applies this server's Ranges mode.
    DeltaServer(std::string content, Ranges ranges) : content_(std::move(content)), mode_(ranges) {
        server_.on("/data.pak", [this](const httplib::Request& req, httplib::Response& res) {
            answer(req, res);
        });
    }
    // The index is served under a name derived from the digest of the bytes given. A damaged index
    // therefore lands under a different name than the one the manifest lists.
    void serve_index(const std::string& bytes) {
        server_.serve("/" + chunk_index_path(sha256_hex(bytes)), bytes);
    }
    std::string url() const { return server_.url("/"); }
    std::uint64_t body_bytes() const { return sent_.load(); }
    std::size_t range_requests() const { return ranges_.load(); }
    std::size_t whole_requests() const { return wholes_.load(); }
    // Counts hits under /chunk-index/, used to show whether the updater asked for an index at all.
    std::size_t index_requests() const { return server_.hits_under("/chunk-index/"); }

  private:
    void answer(const httplib::Request& req, httplib::Response& res) {
        const std::string asked = req.get_header_value("Range");
        // The handler builds the partial answer itself, so the parsed ranges are emptied before
        // the library sees them.
        const_cast<httplib::Request&>(req).ranges.clear();  // answered here
        std::size_t from = 0, last = content_.size() - 1;
        bool partial = false;
        // npos means never cut: offset >= npos never holds, and cut - offset stays larger than any
        // chunk.
        std::size_t cut = std::string::npos;
        // n is the counter's value before the increment, so the third range request gets n == 2
        // and is the first one cut.
        const std::size_t n = asked.empty() ? wholes_++ : ranges_++;
        if (!asked.empty() && mode_ != Ranges::Ignore) {
            // substr(6) skips "bytes=", and stoul stops at '-': "bytes=100-199" gives from 100 and
            // last 199.
            from = std::stoul(asked.substr(6));
            const std::string to = asked.substr(asked.find('-') + 1);
            if (!to.empty()) last = std::stoul(to);  // "bytes=N-": to the end
            partial = true;
            // "bytes=100-199" becomes 101-200, while a range already ending at the last byte stays
            // there.
            if (mode_ == Ranges::WrongRange) ++from, last = std::min(last + 1, content_.size() - 1);
            // A 65536-byte range is cut after 32768 bytes.
            if (mode_ == Ranges::CutAfterTwo && n >= 2) cut = (last - from + 1) / 2;
        }
        // The ETag is constant, and it matches the tag the unrelated-copy test writes beside its
        // partial file.
        res.set_header("ETag", "\"v1\"");
        std::string body = content_.substr(from, last - from + 1);
        if (mode_ == Ranges::WrongBytes && partial) body = random_bytes(body.size(), 9);
        if (partial) {
            // Content-Range names the stretch actually sent, so in WrongRange mode it reports from
            // + 1, not what was asked.
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(last) + "/" +
                                                std::to_string(content_.size()));
        }
        // The body is captured by value so it outlives answer(). Each call sends at most 64 KiB,
        // adds it to sent_, and returns false once offset reaches cut, which breaks off the
        // response.
        res.set_content_provider(
            body.size(), "application/octet-stream",
            [this, body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= cut) return false;
                const std::size_t n = std::min({length, std::size_t{65536}, cut - offset});
                sent_ += n;
                return sink.write(body.data() + offset, n);
            });
    }

    std::string content_;
    Ranges mode_;
    // These counters are written from request handlers and read by the test, hence atomics.
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::size_t> ranges_{0}, wholes_{0};
    test::LoopbackServer server_;
};

struct Outcome {
    ApplyResult result;
    std::vector<std::string> lines;
    // Holds the done and total from the last progress call, to compare bytes counted against the
    // file's size.
    std::int64_t last_done = 0, last_total = 0;
};

class Delta : public ::testing::Test {
  protected:
    TempDir tmp{"vel-delta"};
    fs::path game = tmp / "game";

    void SetUp() override { fs::create_directories(game); }
    void TearDown() override { http_drop_connections(); }

    // One listed file `rel` with `content`, its index named as given (nothing: none).
    Outcome update(const DeltaServer& server, const std::string& rel, const std::string& content,
                   const std::string& reason, std::optional<std::string> index) {
        FileEntry e;
        e.path = rel;
        e.sha256 = sha256_hex(content);
        e.size = static_cast<std::int64_t>(content.size());
        e.reason = reason;
        // The manifest item mirrors the FileEntry, so both carry the same digest and size.
        Json item = {{"path", rel}, {"sha256", e.sha256}, {"size", *e.size}};
        if (index) {
            // The index is referenced in both the manifest JSON and the entry by its own digest
            // and size; with no index, neither gets a chunk_index.
            item["chunk_index"] = {{"sha256", sha256_hex(*index)}, {"size", index->size()}};
            e.chunk_index =
                ChunkIndexRef{sha256_hex(*index), static_cast<std::int64_t>(index->size())};
        }
        // The plan needs only this one entry, so updated and failed count just this file.
        PlanRecord plan;
        plan.need.push_back(e);
        const Manifest manifest(Json{{"files", Json::array({item})}, {"base_url", server.url()}});
        Outcome run;
        ApplyOptions o;
        // Four jobs, with resume on so partial files from an earlier run are kept and continued.
        o.jobs = 4;
        o.resume = true;
        o.log = [&run](const std::string& m, std::string_view) { run.lines.push_back(m); };
        // Only the last two of the four progress values are kept.
        o.progress = [&run](std::int64_t, std::int64_t, std::int64_t done, std::int64_t total) {
            run.last_done = done;
            run.last_total = total;
        };
        // The cache file sits in the game folder, which is why leftovers() skips it.
        HashCache cache(game / ".vel_launcher_cache.json");
        run.result = apply_update(plan, manifest, game, {}, cache, o);
        return run;
    }

    std::string read(const std::string& rel) { return test::read_file(game / rel); }
    // Anything besides the target and the cache file, such as partial or tag files, is a leftover.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(game))
            if (e.path().filename() != "data.pak" &&
                e.path().filename() != ".vel_launcher_cache.json")
                names.push_back(e.path().filename().string());
        return names;
    }
};

bool has_line(const Outcome& run, const std::string& part) {
    for (const auto& l : run.lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Every way a server may answer the ranges: the file ends right, whole or rebuilt.
TEST_F(Delta, EachServerBehaviourEndsWithTheNewFile) {
    const std::string index = index_bytes(new_content());
    const struct {
        const char* name;
        Ranges ranges;
        bool delta;         // rebuilt from the older copy
        const char* whole;  // otherwise the warning's reason
    } cases[] = {
        {"range honoured", Ranges::Honour, true, ""},
        {"range ignored", Ranges::Ignore, false, "server tidak melayani Range, diunduh utuh"},
        {"wrong Content-Range", Ranges::WrongRange, false,
         "server tidak melayani Range, diunduh utuh"},
        {"wrong bytes in a range", Ranges::WrongBytes, false,
         "hasil susunan tidak cocok, diunduh utuh"},
    };
    // Each case rewrites the old copy and starts a fresh server, so the request and byte counters
    // begin at zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(game / "data.pak", old_content());
        DeltaServer server(new_content(), c.ranges);
        server.serve_index(index);
        const Outcome run = update(server, "data.pak", new_content(), "beda", index);
        EXPECT_EQ(run.result.updated, 1);
        EXPECT_EQ(run.result.failed, 0);
        EXPECT_EQ(read("data.pak"), new_content());
        EXPECT_TRUE(leftovers().empty());
        // The index is fetched once, both when it is used and when the ranges then fail.
        EXPECT_EQ(server.index_requests(), 1u);
        if (c.delta) {
            EXPECT_TRUE(has_line(run, "  ✓ data.pak  (beda)  (delta: diunduh "));
            // A quarter of the new file is 812456 bytes; a whole download would send all 3249824.
            EXPECT_LT(server.body_bytes(), new_content().size() / 4);
            EXPECT_EQ(server.whole_requests(), 0u);
            // Progress counted what travelled, not the file's size.
            EXPECT_EQ(run.last_done, run.last_total);
            EXPECT_LT(run.last_total, static_cast<std::int64_t>(new_content().size() / 4));
        } else {
            // The warning's reason tells why the rebuild was given up for a whole download.
            EXPECT_TRUE(has_line(run, std::string("  ! data.pak: ") + c.whole));
            EXPECT_TRUE(has_line(run, "  ✓ data.pak  (beda)"));
            EXPECT_EQ(server.whole_requests(), 1u);
        }
    }
}

TEST_F(Delta, IndexesThatCannotBeUsedFallBackToTheWholeFile) {
    const std::string index = index_bytes(new_content());
    std::string damaged = index;
    // Flipping the low bit of byte 40 changes the digest, so the manifest's listed digest no
    // longer matches the bytes served.
    damaged[40] ^= 1;
    const struct {
        const char* name;
        std::string listed;  // what the manifest names
        std::string served;  // what the server holds under that name
    } cases[] = {
        {"digest does not match", index, damaged},
        {"missing", index, ""},
        {"the index of another content", index_bytes(old_content()), index_bytes(old_content())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(game / "data.pak", old_content());
        DeltaServer server(new_content(), Ranges::Honour);
        if (!c.served.empty())
            server.serve_index(c.served);  // under its own digest: a different name when damaged
        const Outcome run = update(server, "data.pak", new_content(), "beda", c.listed);
        EXPECT_EQ(run.result.updated, 1);
        EXPECT_EQ(read("data.pak"), new_content());
        EXPECT_TRUE(
            has_line(run, "  ! data.pak: indeks potongan tidak bisa dipakai, diunduh utuh"));
        // The fallback asks for no ranges at all, only one whole download.
        EXPECT_EQ(server.range_requests(), 0u);
        EXPECT_EQ(server.whole_requests(), 1u);
    }
}

TEST_F(Delta, ADamagedOlderCopyOnlyCostsMoreBytes) {
    std::string damaged = old_content();
    // Five bytes are flipped, at 100000, 800000, 1500000, 2200000 and 2900000; the next step,
    // 3600000, is past the end.
    for (std::size_t at = 100000; at < damaged.size(); at += 700000) damaged[at] ^= 0x55;
    test::write_file(game / "data.pak", damaged);
    const std::string index = index_bytes(new_content());
    DeltaServer server(new_content(), Ranges::Honour);
    server.serve_index(index);
    const Outcome run = update(server, "data.pak", new_content(), "beda", index);
    EXPECT_EQ(run.result.updated, 1);
    EXPECT_EQ(read("data.pak"), new_content());
    EXPECT_TRUE(has_line(run, "(delta: diunduh "));
    EXPECT_EQ(server.whole_requests(), 0u);
}

TEST_F(Delta, ACutDuringTheRangesIsContinuedByTheNextRun) {
    test::write_file(game / "data.pak", old_content());
    const std::string index = index_bytes(new_content());
    std::uint64_t first_ranges = 0;
    {
        // Only the first two range answers arrive whole; every later one stops halfway, so this
        // run must fail.
        DeltaServer cutting(new_content(), Ranges::CutAfterTwo);
        cutting.serve_index(index);
        const Outcome run = update(cutting, "data.pak", new_content(), "beda", index);
        EXPECT_EQ(run.result.updated, 0);
        EXPECT_EQ(run.result.failed, 1);
        EXPECT_EQ(read("data.pak"), old_content());  // untouched until the new one is whole
        EXPECT_EQ(leftovers().size(), 1u);           // the partial file, kept
        first_ranges = cutting.range_requests();
        // More than two range requests ensures at least one was cut and must be asked for again in
        // the next run.
        ASSERT_GT(first_ranges, 2u);
    }
    DeltaServer server(new_content(), Ranges::Honour);
    server.serve_index(index);
    const Outcome run = update(server, "data.pak", new_content(), "beda", index);
    EXPECT_EQ(run.result.updated, 1);
    EXPECT_EQ(read("data.pak"), new_content());
    // The two ranges that arrived whole are not fetched again.
    EXPECT_EQ(server.range_requests(), first_ranges - 2);
    EXPECT_TRUE(leftovers().empty());
}

// An older copy with nothing in common is no delta; the whole download an earlier run broke off
// is continued, not thrown away for it.
TEST_F(Delta, AnUnrelatedOlderCopyLeavesTheWholeDownloadItsPartialFile) {
    // Random bytes with their own seed share nothing with the new content, so no chunk can be
    // reused.
    test::write_file(game / "data.pak", random_bytes(old_content().size(), 77));
    const std::string index = index_bytes(new_content());
    const std::string half = new_content().substr(0, new_content().size() / 2);
    // The partial file's name carries a suffix from the new file's digest, so it belongs to this
    // exact target.
    const std::string part = "data.pak" + resumable_suffix(sha256_hex(new_content()));
    test::write_file(game / part, half);
    // The tag beside it records the ETag that answer() also sends, letting the download continue
    // from where it broke.
    test::write_file(game / (part + ".tag"), "E \"v1\"");
    DeltaServer server(new_content(), Ranges::Honour);
    server.serve_index(index);
    const Outcome run = update(server, "data.pak", new_content(), "beda", index);
    EXPECT_EQ(run.result.updated, 1);
    EXPECT_EQ(read("data.pak"), new_content());
    EXPECT_EQ(server.whole_requests(), 0u);
    EXPECT_EQ(server.range_requests(), 1u);  // the rest, from where it broke
    // Exactly the missing half is sent: 3249824 - 1624912 = 1624912 bytes.
    EXPECT_EQ(server.body_bytes(), new_content().size() - half.size());
    EXPECT_TRUE(leftovers().empty());
}

// Files a delta does not apply to are downloaded whole, without asking for an index.
TEST_F(Delta, ShrunkOrRenamedFilesComeWhole) {
    const std::string small = new_content().substr(0, 200000);
    const struct {
        const char* name;
        std::string rel, content, reason;
        bool index;
    } cases[] = {
        {"shrunk below the threshold (no index)", "data.pak", small, "beda", false},
        {"renamed: nothing at the new path", "data.pak", new_content(), "hilang", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(game / "data.pak");
        // In the renamed case the old copy sits under another name, so data.pak has no older copy
        // to build from.
        test::write_file(game / (c.reason == "hilang" ? "old_name.pak" : "data.pak"),
                         old_content());
        // An index is served in both cases, yet it must never be requested.
        const std::string index = index_bytes(c.content);
        DeltaServer server(c.content, Ranges::Honour);
        server.serve_index(index);
        const Outcome run = update(server, c.rel, c.content, c.reason,
                                   c.index ? std::optional<std::string>(index) : std::nullopt);
        EXPECT_EQ(run.result.updated, 1);
        EXPECT_EQ(read(c.rel), c.content);
        EXPECT_EQ(server.index_requests(), 0u);
        EXPECT_EQ(server.whole_requests(), 1u);
        EXPECT_FALSE(has_line(run, "delta"));
        // Removing the old name gives the next case a clean folder.
        fs::remove(game / "old_name.pak");
    }
}

}  // namespace
}  // namespace vel
