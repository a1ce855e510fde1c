// Broken downloads tried again and continued, against loopback servers that misbehave in the
// ways real networks and servers do: a table of scripted answers, one per request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "net/download_batch.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t SIZE = 300000;
constexpr std::size_t NOT_CUT = std::string::npos;

// One scripted answer. `range` "" answers the whole file with 200 (or `status`); otherwise a
// 206 with that Content-Range ("ask": the range asked for, rightly) and the rest of the file.
struct Answer {
    int status = 200;
    std::string etag = "\"v1\"";
    std::size_t cut = NOT_CUT;  // close the connection after this many body bytes
    std::string range;
    std::string retry_after;
    bool stall = false;  // after `cut` bytes, fall silent instead of closing
    std::string last_modified;
};

// What the client asked for in each request.
struct Seen {
    std::string range, if_range;
    bool operator==(const Seen&) const = default;
};

class ScriptedServer {
  public:
    ScriptedServer(std::string content, std::vector<Answer> script)
        : content_(std::move(content)), script_(std::move(script)) {
        server_.on("/file", [this](const httplib::Request& req, httplib::Response& res) {
            std::size_t n;
            {
                std::lock_guard lock(mu_);
                n = seen_.size();
                seen_.push_back({req.get_header_value("Range"), req.get_header_value("If-Range")});
            }
            answer(script_[std::min(n, script_.size() - 1)], req, res);
        });
    }
    std::string url() const { return server_.url("/file"); }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::uint64_t sent() const { return sent_.load(); }

  private:
    void answer(const Answer& a, const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();  // answered here, as scripted
        if (!a.etag.empty()) res.set_header("ETag", a.etag);
        if (!a.last_modified.empty()) res.set_header("Last-Modified", a.last_modified);
        if (!a.retry_after.empty()) res.set_header("Retry-After", a.retry_after);
        if (a.status != 200 && a.status != 206) {
            res.status = a.status;
            return;
        }
        std::size_t from = 0;
        if (!a.range.empty()) {
            res.status = 206;
            const std::string asked = req.get_header_value("Range");  // "bytes=N-"
            const std::size_t at = asked.empty() ? 0 : std::stoul(asked.substr(6));
            from = a.range == "ask" ? at : 0;
            res.set_header("Content-Range", a.range == "ask"
                                                ? "bytes " + std::to_string(from) + "-" +
                                                      std::to_string(content_.size() - 1) + "/" +
                                                      std::to_string(content_.size())
                                                : a.range);
        }
        const std::string body = content_.substr(from);
        const std::size_t cut = a.cut;
        const bool stall = a.stall;
        res.set_content_provider(
            body.size(), "application/octet-stream",
            [this, body, cut, stall](std::size_t offset, std::size_t length,
                                     httplib::DataSink& sink) {
                if (offset >= cut) {
                    if (!stall) return false;
                    std::this_thread::sleep_for(50ms);
                    return sink.is_writable();
                }
                const std::size_t n = std::min({length, std::size_t{16384}, cut - offset});
                sent_ += n;
                return sink.write(body.data() + offset, n);
            });
    }

    std::string content_;
    std::vector<Answer> script_;
    mutable std::mutex mu_;
    std::vector<Seen> seen_;
    std::atomic<std::uint64_t> sent_{0};
    test::LoopbackServer server_;
};

std::string content() {
    std::string s(SIZE, '\0');
    for (std::size_t i = 0; i < SIZE; ++i) s[i] = static_cast<char>((i * 7919) % 251);
    return s;
}

struct Case {
    const char* name;
    std::vector<Answer> script;
    std::vector<Seen> seen;  // every request, in order
};

Answer cut_at(std::size_t n, std::string etag = "\"v1\"") {
    Answer a;
    a.cut = n;
    a.etag = std::move(etag);
    return a;
}
Answer resumed() {
    Answer a;
    a.range = "ask";
    return a;
}
Answer status(int code, std::string retry_after = {}) {
    Answer a;
    a.status = code;
    a.retry_after = std::move(retry_after);
    return a;
}

// One file of SIZE bytes, whose digest is that of `whole`, fetched alone; its failure text
// ("not ended" when the batch never reported it).
std::optional<std::string> fetch_one(ScriptedServer& server, const fs::path& dir,
                                     const std::string& whole, const BatchOptions& options,
                                     const fs::path& partial = {}) {
    std::optional<std::string> end = "not ended";
    download_batch(
        1,
        [&](std::size_t) {
            return std::optional<BatchItem>(
                BatchItem{server.url(), dir / "f.bin", sha256_hex(whole), SIZE, partial});
        },
        [&](std::size_t, std::optional<std::string> failure, std::exception_ptr) {
            end = std::move(failure);
        },
        options);
    return end;
}

// Resuming, with three quick retries: what most cases here ask of the batch.
BatchOptions resuming(std::chrono::milliseconds first_delay) {
    BatchOptions options;
    options.resume = true;
    options.retry.retries = 3;
    options.retry.first_delay = first_delay;
    return options;
}

TEST(Resume, MisbehavingServersEndWithTheWholeVerifiedFile) {
    const std::string whole = content();
    const std::string from_100k = "bytes=100000-";
    Answer stalled = cut_at(100000);
    stalled.stall = true;
    Answer changed;  // the server's file changed meanwhile: If-Range fails, 200 with a new tag
    changed.etag = "\"v2\"";
    Answer wrong_range = resumed();
    wrong_range.range = "bytes 0-299999/300000";
    Answer by_date = cut_at(100000, "");
    by_date.last_modified = "Wed, 16 Dec 2026 10:00:00 GMT";
    Answer resumed_by_date = resumed();
    resumed_by_date.etag = "";
    resumed_by_date.last_modified = by_date.last_modified;
    Answer resumed_v2 = resumed();
    resumed_v2.etag = changed.etag;
    const std::vector<Case> cases = {
        {"cut mid-body, continued", {cut_at(100000), resumed()}, {{"", ""}, {from_100k, "\"v1\""}}},
        {"stalled mid-body, continued", {stalled, resumed()}, {{"", ""}, {from_100k, "\"v1\""}}},
        {"503 then 200", {status(503), Answer{}}, {{"", ""}, {"", ""}}},
        {"429 with Retry-After", {status(429, "1"), Answer{}}, {{"", ""}, {"", ""}}},
        {"file changed between attempts",
         {cut_at(100000), changed},
         {{"", ""}, {from_100k, "\"v1\""}}},
        {"file changed, cut again: its new validator guards the next try",
         {cut_at(100000), cut_at(150000, "\"v2\""), resumed_v2},
         {{"", ""}, {from_100k, "\"v1\""}, {"bytes=150000-", "\"v2\""}}},
        {"Range ignored: 200", {cut_at(100000), Answer{}}, {{"", ""}, {from_100k, "\"v1\""}}},
        {"wrong Content-Range: starts over",
         {cut_at(100000), wrong_range, Answer{}},
         {{"", ""}, {from_100k, "\"v1\""}, {"", ""}}},
        {"416: starts over",
         {cut_at(100000), status(416), Answer{}},
         {{"", ""}, {from_100k, "\"v1\""}, {"", ""}}},
        {"no ETag: Last-Modified guards",
         {by_date, resumed_by_date},
         {{"", ""}, {from_100k, by_date.last_modified}}},
        {"no validator at all: not continued",
         {cut_at(100000, ""), Answer{}},
         {{"", ""}, {"", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir{"vel-resume"};
        ScriptedServer server(whole, c.script);
        BatchOptions options = resuming(20ms);
        options.timeout = 700ms;
        const auto started = std::chrono::steady_clock::now();
        const std::optional<std::string> end =
            fetch_one(server, dir.path(), whole, options, dir / "f.bin.0123456789abcdef.part");
        EXPECT_FALSE(end) << *end;
        EXPECT_EQ(test::read_file(dir / "f.bin"), whole);
        EXPECT_EQ(server.seen(), c.seen);
        for (const auto& e : fs::directory_iterator(dir.path())) {
            EXPECT_EQ(e.path().filename(), "f.bin") << "left behind: " << e.path();
        }
        if (c.script[0].retry_after == "1") {
            EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);  // the server's wait
        }
    }
}

TEST(Resume, FailuresThatNoAttemptMendsAreNotRetried) {
    const std::string whole = content();
    struct Failing {
        const char* name;
        Answer answer;
        std::string friendly;
    };
    Answer wrong;
    wrong.cut = NOT_CUT;
    const std::vector<Failing> cases = {
        {"404", status(404), "berkasnya tidak ada di server"},
        {"403", status(403), "server menolak aksesnya"},
        {"400", status(400), "tidak bisa menghubungi server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir{"vel-resume"};
        ScriptedServer server(whole, {c.answer});
        BatchOptions options = resuming(20ms);
        const std::optional<std::string> end = fetch_one(server, dir.path(), whole, options);
        ASSERT_TRUE(end);
        EXPECT_TRUE(end->ends_with("|" + c.friendly)) << *end;
        EXPECT_EQ(server.seen().size(), 1u);
    }
}

TEST(Resume, TransientFailuresGiveUpAfterTheRetriesWithTheLastText) {
    const std::string whole = content();
    test::TempDir dir{"vel-resume"};
    ScriptedServer server(whole, {status(503)});
    BatchOptions options;
    options.retry.retries = 2;
    options.retry.first_delay = 10ms;
    const std::optional<std::string> end = fetch_one(server, dir.path(), whole, options);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->ends_with("|server sedang bermasalah")) << *end;
    EXPECT_EQ(server.seen().size(), 3u);
}

TEST(Resume, ADigestMismatchRemovesThePartialFile) {
    const std::string whole = content();
    std::string other = whole;
    other[250000] ^= 1;
    test::TempDir dir{"vel-resume"};
    // The first half came from the right file, the rest from a wrong one; so does the whole
    // file asked for once more.
    ScriptedServer server(other, {cut_at(100000), resumed(), Answer{}});
    BatchOptions options = resuming(10ms);
    const std::optional<std::string> end =
        fetch_one(server, dir.path(), whole, options, dir / "f.bin.0123456789abcdef.part");
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->starts_with("hash tidak cocok")) << *end;
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(server.seen().size(), 3u);
}

// A partial file left by an earlier run, with its validator beside it.
void leave_partial(const fs::path& part, std::string_view bytes, std::string_view tag) {
    test::write_file(part, std::string(bytes));
    fs::path t = part;
    t += ".tag";
    test::write_file(t, std::string(tag));
}

// A continued file that fails its digest may be the partial file's fault (zeros after a power
// cut, a file changed under the same validator, a 206 without one): the whole file is asked
// for once more in the same run, and only its failure would blame the server.
TEST(Resume, AContinuedFileFailingItsDigestIsFetchedWholeOnce) {
    const std::string whole = content();
    Answer no_validator = resumed();
    no_validator.etag = "";
    struct Failing {
        const char* name;
        std::string kept;  // the first 100,000 bytes on disk
        Answer answer;
    };
    const std::vector<Failing> cases = {
        {"zeros after a power cut", std::string(100000, '\0'), resumed()},
        {"206 without a validator", std::string(100000, 'x'), no_validator},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir{"vel-resume"};
        const fs::path part = dir / "f.bin.0123456789abcdef.part";
        leave_partial(part, c.kept, "E \"v1\"");
        ScriptedServer server(whole, {c.answer, Answer{}});
        BatchOptions options;
        options.resume = true;
        const std::optional<std::string> end = fetch_one(server, dir.path(), whole, options, part);
        EXPECT_FALSE(end) << *end;
        EXPECT_EQ(test::read_file(dir / "f.bin"), whole);
        EXPECT_EQ(server.seen(), (std::vector<Seen>{{"bytes=100000-", "\"v1\""}, {"", ""}}));
    }
}

// Bytes already on disk do not travel: they count neither against a rate cap nor as bytes
// received.
TEST(Resume, OnlyBytesThatTravelCountForTheCapAndProgress) {
    const std::string whole = content();
    test::TempDir dir{"vel-resume"};
    const fs::path part = dir / "f.bin.0123456789abcdef.part";
    leave_partial(part, std::string_view(whole).substr(0, 290000), "E \"v1\"");
    ScriptedServer server(whole, {resumed()});
    RateCap cap(100 * 1024);
    std::uint64_t counted = 0;
    BatchOptions options;
    options.resume = true;
    options.rate = &cap;
    options.on_bytes = [&](std::size_t n) { counted += n; };
    const auto started = std::chrono::steady_clock::now();
    const std::optional<std::string> end = fetch_one(server, dir.path(), whole, options, part);
    EXPECT_FALSE(end) << *end;
    EXPECT_EQ(counted, SIZE - 290000);
    // 10,000 bytes at 100 KiB/s; the whole file would take nearly three seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// Answers that never continue the partial file nor start over end the file with their own
// reason, not as a cancel.
TEST(Resume, RangesThatNeverFitAreNotACancel) {
    const std::string whole = content();
    test::TempDir dir{"vel-resume"};
    Answer wrong_range = resumed();
    wrong_range.range = "bytes 5-299999/300000";
    ScriptedServer server(whole, {cut_at(100000), wrong_range});
    BatchOptions options = resuming(10ms);
    const std::optional<std::string> end =
        fetch_one(server, dir.path(), whole, options, dir / "f.bin.0123456789abcdef.part");
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, "unduhan gagal (jawaban server tidak melanjutkan berkas)|koneksi terputus");
}

}  // namespace
}  // namespace vel
