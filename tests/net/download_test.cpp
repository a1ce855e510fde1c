// download_to against real servers on 127.0.0.1: every failure text, the partial file's life,
// the target's safety, cancellation, and connection reuse.
#include "net/download.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "platform/platform.hpp"
#include "support/loopback_server.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

using test::LoopbackServer;
using test::RawConnection;
using test::RawServer;
using test::TempDir;
namespace fs = std::filesystem;

// Given to the raw cases marked as stalling, so that a silent or dripping server ends the download
// within about a second. Every other raw case gets ten seconds.
constexpr std::chrono::milliseconds SHORT_TIMEOUT{1000};

// rfind starting at position 0 can only match at index 0, so it returns 0 exactly when the text
// begins with the prefix. An empty prefix always matches.
bool starts_with(const std::string& text, std::string_view prefix) {
    return text.rfind(prefix, 0) == 0;
}
// The size check comes first so that text.size() - suffix.size() cannot wrap around when the text
// is shorter than the suffix.
bool ends_with(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each test gets its own temporary folder and loopback server. The target sits under a "data"
// folder that does not exist at the start, so every download here also has to create that folder
// first.
class DownloadTest : public ::testing::Test {
  protected:
    fs::path target() const { return dir / "data" / "file.bin"; }
    // The partial file shares the target's folder and takes the target's name plus ".part". The
    // tests look for it only by this name.
    fs::path part() const { return dir / "data" / "file.bin.part"; }
    // An existing target whose content a failed download must leave alone.
    void put_old_target() { test::write_file(target(), "old content"); }
    // The common outcome of every failure case: the old target is unchanged byte for byte, and no
    // partial file remains.
    void expect_old_target_and_no_part() {
        EXPECT_EQ(test::read_file(target()), "old content");
        EXPECT_FALSE(fs::exists(part()));
    }

    TempDir dir{"vel-dl"};
    LoopbackServer server;
};

// The old target exists beforehand, so success must replace it. The progress callback must add up
// to exactly the body's length, with no piece reported twice or left out.
TEST_F(DownloadTest, InstallsVerifiedFileAndReportsEveryPiece) {
    // 1536 * 1024 + 17 = 1,572,881 bytes, so the body does not end on a round boundary and the
    // last piece is a short one.
    const std::string body = test::make_bytes(1536 * 1024 + 17, 1);
    server.serve("/f.bin", body);
    put_old_target();
    std::size_t reported = 0;
    auto failure =
        download_to(server.url("/f.bin"), target(), sha256_hex(body),
                    static_cast<std::int64_t>(body.size()), [&](std::size_t n) { reported += n; });
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(test::read_file(target()), body);
    EXPECT_EQ(reported, body.size());
    EXPECT_FALSE(fs::exists(part()));
}

// A zero-length body with an expected size of 0 still has to produce a regular empty file at the
// target, not a missing one.
TEST_F(DownloadTest, EmptyBodyWithSizeZeroInstallsEmptyFile) {
    server.serve("/empty", "");
    EXPECT_EQ(download_to(server.url("/empty"), target(), sha256_hex(""), 0), std::nullopt);
    EXPECT_TRUE(fs::is_regular_file(target()));
    EXPECT_EQ(fs::file_size(target()), 0u);
}

// The size argument is left out here, so only the digest of "some bytes" decides success.
TEST_F(DownloadTest, WithoutExpectedSizeTheDigestAloneDecides) {
    server.serve("/f", "some bytes");
    EXPECT_EQ(download_to(server.url("/f"), target(), sha256_hex("some bytes")), std::nullopt);
    EXPECT_EQ(test::read_file(target()), "some bytes");
}

// The 404 makes the download fail, yet the three nested folders made before the request must still
// exist afterwards.
TEST_F(DownloadTest, CreatesMissingFoldersAndKeepsThemOnFailure) {
    server.status("/missing", 404);
    const fs::path deep = dir / "a" / "b" / "c" / "x.bin";
    EXPECT_TRUE(download_to(server.url("/missing"), deep, sha256_hex("")).has_value());
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
}

// One row per status: the code, the reason phrase expected inside the parentheses, and the
// sentence expected after the '|'.
struct StatusCase {
    int code;
    std::string_view reason;
    std::string_view friendly;
};

// The expected text has the form "unduhan gagal (HTTP Error <code>: <reason>)|<sentence>". The
// four 5xx codes share one sentence, and 400 gives the same sentence a refused connection gives.
TEST_F(DownloadTest, StatusFailuresCarryCodeReasonAndFriendlySentence) {
    const StatusCase cases[] = {
        {404, "Not Found", "berkasnya tidak ada di server"},
        {403, "Forbidden", "server menolak aksesnya"},
        {401, "Unauthorized", "server meminta login"},
        {500, "Internal Server Error", "server sedang bermasalah"},
        {502, "Bad Gateway", "server sedang bermasalah"},
        {503, "Service Unavailable", "server sedang bermasalah"},
        {504, "Gateway Timeout", "server sedang bermasalah"},
        {400, "Bad Request", "tidak bisa menghubungi server"},
        {429, "Too Many Requests", "server sedang sibuk"},
        {408, "Request Timeout", "server tidak menjawab"},
    };
    // Each row first restores the old target and plants a stale partial file. The row therefore
    // also checks that a failed request removes a partial file left by an earlier run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string path = "/s" + std::to_string(c.code);
        server.status(path, c.code);
        put_old_target();
        test::write_file(part(), "left over from an earlier run");
        auto failure = download_to(server.url(path), target(), sha256_hex(""));
        ASSERT_TRUE(failure);
        // Traced for the first row: "unduhan gagal (HTTP Error 404: Not Found)|berkasnya tidak ada
        // di server".
        EXPECT_EQ(*failure, "unduhan gagal (HTTP Error " + std::to_string(c.code) + ": " +
                                std::string(c.reason) + ")|" + std::string(c.friendly));
        expect_old_target_and_no_part();
    }
}

// Only the prefix and the sentence after '|' are checked, since the words inside the parentheses
// come from the network library's own error text.
TEST_F(DownloadTest, RefusedConnectionCannotReachServer) {
    put_old_target();
    test::RefusingPort refusing;
    auto failure = download_to("http://127.0.0.1:" + std::to_string(refusing.port()) + "/x",
                               target(), sha256_hex(""));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(starts_with(*failure, "unduhan gagal (")) << *failure;
    EXPECT_TRUE(ends_with(*failure, ")|tidak bisa menghubungi server")) << *failure;
    expect_old_target_and_no_part();
}

// Both digests are those of the served bodies, so any failure can only come from the size. That
// failure is reported as (received != expected): 5 != 6 for the short body and 7 != 6 for the long
// one.
TEST_F(DownloadTest, SizeTestComesBeforeDigestTest) {
    server.serve("/short", "12345");
    server.serve("/long", "1234567");
    // The digests given are those of the bodies: only the size can fail.
    EXPECT_EQ(download_to(server.url("/short"), target(), sha256_hex("12345"), 6),
              "ukuran tidak cocok (5 != 6)|berkas di server tidak lengkap");
    EXPECT_EQ(download_to(server.url("/long"), target(), sha256_hex("1234567"), 6),
              "ukuran tidak cocok (7 != 6)|berkas di server tidak lengkap");
    // No target existed before, and a size failure must not create one.
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(part()));
}

// An 8 MiB body against an expected size of 1000: the transfer must stop at the first piece that
// takes the count past 1000, not read the whole body and then compare.
TEST_F(DownloadTest, BodyRunningPastExpectedSizeIsCutOff) {
    const std::string body = test::make_bytes(8 * 1024 * 1024, 2);
    server.serve("/huge", body);
    std::size_t written = 0;
    auto failure = download_to(server.url("/huge"), target(), sha256_hex(body), 1000,
                               [&](std::size_t n) { written += n; });
    ASSERT_TRUE(failure);
    EXPECT_TRUE(starts_with(*failure, "ukuran tidak cocok (")) << *failure;
    EXPECT_TRUE(ends_with(*failure, " != 1000)|berkas di server tidak lengkap")) << *failure;
    // Stopped at the first piece that ran over, long before the whole body.
    EXPECT_LE(written, 1000u);
    // std::stoll reads the digits right after the opening parenthesis and stops at the space
    // before "!=". So a text like "(N != 1000)" yields N, the count received when the transfer
    // stopped.
    const auto got = std::stoll(failure->substr(std::string("ukuran tidak cocok (").size()));
    EXPECT_GT(got, 1000);
    EXPECT_LT(got, static_cast<long long>(body.size()));
    EXPECT_FALSE(fs::exists(part()));
}

// The size of 6 matches "actual", so only the digest differs. The failure must leave the old
// target in place.
TEST_F(DownloadTest, DigestMismatchLeavesTargetAlone) {
    server.serve("/f", "actual");
    put_old_target();
    EXPECT_EQ(download_to(server.url("/f"), target(), sha256_hex("promised"), 6),
              "hash tidak cocok, berkas dari server tidak sesuai manifest|isi berkas di server "
              "tidak sesuai daftar");
    expect_old_target_and_no_part();
}

// With the flag already set, the request is still sent exactly once and the result is the
// cancelled text. The /empty row shows this happens even when no body piece ever arrives, and even
// though its empty-string digest would have matched.
TEST_F(DownloadTest, CancelAlreadySetStillSendsRequest) {
    const std::string body = test::make_bytes(100000, 3);
    server.serve("/f", body);
    server.serve("/empty", "");
    CancelFlag cancel;
    cancel.set();
    for (const char* path : {"/f", "/empty"}) {
        SCOPED_TRACE(path);
        put_old_target();
        EXPECT_EQ(
            download_to(server.url(path), target(), sha256_hex(""), std::nullopt, {}, &cancel),
            "dibatalkan");
        EXPECT_EQ(server.hits(path), 1u);
        expect_old_target_and_no_part();
    }
}

// The flag is set only during the final progress call, after every byte has been written. The
// download must still end as cancelled, and neither a target nor a partial file may remain.
TEST_F(DownloadTest, CancelSetAfterLastPieceStillCancels) {
    const std::string body = test::make_bytes(2 * 1024 * 1024, 4);
    server.serve("/f", body);
    CancelFlag cancel;
    std::size_t written = 0;
    auto on_bytes = [&](std::size_t n) {
        written += n;
        // written reaches body.size() only on the last piece, so the flag is set at the latest
        // possible moment.
        if (written == body.size()) cancel.set();
    };
    EXPECT_EQ(download_to(server.url("/f"), target(), sha256_hex(body),
                          static_cast<std::int64_t>(body.size()), on_bytes, &cancel),
              "dibatalkan");
    EXPECT_EQ(written, body.size());
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(part()));
}

// A non-empty folder sits at the target's path, so the final replacement step fails. This failure
// text has no '|' and so no friendly sentence; the folder and its contents survive, and the
// partial file is removed.
TEST_F(DownloadTest, TargetThatCannotBeReplacedFailsWithoutFriendlyPart) {
    server.serve("/f", "data");
    fs::create_directories(target() / "inner");
    auto failure = download_to(server.url("/f"), target(), sha256_hex("data"), 4);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(starts_with(*failure, "gagal menimpa (")) << *failure;
    EXPECT_TRUE(ends_with(*failure, ")"));
    EXPECT_EQ(failure->find('|'), std::string::npos);
    EXPECT_TRUE(fs::is_directory(target() / "inner"));
    EXPECT_FALSE(fs::exists(part()));
}

// A folder holding a file sits at the partial file's path, so the partial file cannot be created
// at all. This must be reported as a write failure with its own sentence, and the old target must
// be kept.
TEST_F(DownloadTest, PartialFileThatCannotBeWrittenIsALocalFault) {
    server.serve("/f", "data");
    put_old_target();
    // A folder holding a file sits where the partial file should go.
    test::write_file(part() / "keep", "x");
    auto failure = download_to(server.url("/f"), target(), sha256_hex("data"), 4);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(starts_with(*failure, "gagal ditulis (cannot create ")) << *failure;
    EXPECT_EQ(friendly_part(*failure), "berkas gagal ditulis");
    EXPECT_EQ(test::read_file(target()), "old content");
}

// Bodies below, at and well past one CHUNK: written and hashed whole, in order, also once
// the write/hash buffers are recycled.
TEST_F(DownloadTest, BodiesAcrossChunkBoundariesAreWrittenAndHashedWhole) {
    constexpr std::size_t MiB = 1024 * 1024;
    // Each size seeds its own bytes, so a body left over from the previous size would fail the
    // comparison with the current one.
    for (const std::size_t size : {MiB - 1, MiB, 3 * MiB + 123}) {
        SCOPED_TRACE(size);
        const std::string body = test::make_bytes(size, static_cast<std::uint32_t>(size));
        server.serve("/f", body);
        EXPECT_EQ(download_to(server.url("/f"), target(), sha256_hex(body),
                              static_cast<std::int64_t>(size)),
                  std::nullopt);
        EXPECT_EQ(test::read_file(target()), body);
        EXPECT_FALSE(fs::exists(part()));
    }
}

#ifndef _WIN32  // resource limits are POSIX

// Lowers the largest file this process may write (writes beyond it fail with EFBIG, as a
// full disk fails them with ENOSPC) for one scope.
class FileSizeLimit {
  public:
    // SIGXFSZ is set to ignored before the limit is lowered. Without that, the first write past
    // the limit would end the whole test process instead of failing with EFBIG. Only the soft
    // limit (rlim_cur) changes.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // The limit is raised back before the handler is restored, so the signal stays ignored for as
    // long as the low limit holds.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    // The limit in force before the constructor ran, restored unchanged by the destructor.
    rlimit saved_{};
    // The SIGXFSZ handler that std::signal returned, put back by the destructor.
    void (*old_handler_)(int) = nullptr;
};

// With a 50-byte limit, both the 100-byte body and the 6 MiB body hit EFBIG on a write to the
// partial file. The large body also shows that the transfer stops early instead of draining the
// rest.
TEST_F(DownloadTest, WriteFailureOfPartialFileRemovesItAndStopsTheTransfer) {
    for (const std::size_t size : {std::size_t{100}, std::size_t{6 * 1024 * 1024}}) {
        SCOPED_TRACE(size);
        const std::string body = test::make_bytes(size, 6);
        server.serve("/f", body);
        put_old_target();
        std::size_t reported = 0;
        std::optional<std::string> failure;
        {
            // The limit lives inside braces so it is lifted before the assertions and before
            // read_file or any later test writes files.
            FileSizeLimit limit(50);
            failure =
                download_to(server.url("/f"), target(), sha256_hex(body),
                            static_cast<std::int64_t>(size), [&](std::size_t n) { reported += n; });
        }
        ASSERT_TRUE(failure);
        EXPECT_TRUE(starts_with(*failure, "gagal ditulis (cannot write ")) << *failure;
        // The operating system's own text for EFBIG must appear inside the failure detail.
        EXPECT_NE(failure->find(std::strerror(EFBIG)), std::string::npos) << *failure;
        EXPECT_EQ(friendly_part(*failure), "berkas gagal ditulis");
        // Only the 6 MiB body is large enough for "stopped before the end" to be measurable.
        if (size > 1024 * 1024) {
            EXPECT_LT(reported, size);
        }
        expect_old_target_and_no_part();
    }
}

#endif

// The flag is set once 3 MiB of the 8 MiB body have been reported. The count must stay below the
// full size, and the partial file must be gone afterwards.
TEST_F(DownloadTest, CancelWhileBuffersAreInFlightRemovesPartialFile) {
    const std::string body = test::make_bytes(8 * 1024 * 1024, 7);
    server.serve("/f", body);
    put_old_target();
    CancelFlag cancel;
    std::size_t written = 0;
    auto on_bytes = [&](std::size_t n) {
        written += n;
        if (written >= 3 * 1024 * 1024) cancel.set();
    };
    EXPECT_EQ(download_to(server.url("/f"), target(), sha256_hex(body),
                          static_cast<std::int64_t>(body.size()), on_bytes, &cancel),
              "dibatalkan");
    EXPECT_LT(written, body.size());
    expect_old_target_and_no_part();
}

// Four MiB of junk sit at the partial file's name, and the real body is only 200,000 bytes. If the
// download wrote over the junk in place, the partial file would still measure 4 MiB at the first
// progress call.
TEST_F(DownloadTest, OldPartialFileIsReplaced) {
    const std::string junk(4 * 1024 * 1024, 'j');
    const std::string body = test::make_bytes(200000, 5);
    server.serve("/f", body);
    test::write_file(part(), junk);
    std::uintmax_t part_size_at_first_piece = 0;
    bool first = true;
    auto on_bytes = [&](std::size_t) {
        // The size is read only at the first call, while the partial file exists under its name.
        if (first) part_size_at_first_piece = fs::file_size(part());
        first = false;
    };
    EXPECT_EQ(download_to(server.url("/f"), target(), sha256_hex(body),
                          static_cast<std::int64_t>(body.size()), on_bytes),
              std::nullopt);
    EXPECT_LT(part_size_at_first_piece, junk.size());
    EXPECT_EQ(test::read_file(target()), body);
    EXPECT_FALSE(fs::exists(part()));
}

// What another party left at the partial file's name: it is removed, never written through.
enum class AtPart { LinkOutside, HardLinkOutside };

// For each kind of link, the download must succeed while the linked file keeps "precious". With a
// hard link both names share one file, so writing through the name would change "precious".
TEST_F(DownloadTest, PartialFileIsNeverWrittenThroughALink) {
    const std::string body = test::make_bytes(300000, 6);
    server.serve("/f", body);
#ifdef _WIN32
    // wine 8 and mingw's std::filesystem cannot make symbolic links: the hard link only.
    const AtPart rows[] = {AtPart::HardLinkOutside};
#else
    const AtPart rows[] = {AtPart::LinkOutside, AtPart::HardLinkOutside};
#endif
    for (const AtPart at : rows) {
        SCOPED_TRACE(static_cast<int>(at));
        const fs::path outside = dir / "outside.txt";
        test::write_file(outside, "precious");
        // Each row starts from the same state: the folder exists, and the previous row's partial
        // file and target are removed.
        fs::create_directories(part().parent_path());
        fs::remove(part());
        fs::remove(target());
        if (at == AtPart::LinkOutside) {
            fs::create_symlink(outside, part());
        } else {
            fs::create_hard_link(outside, part());
        }
        EXPECT_EQ(download_to(server.url("/f"), target(), sha256_hex(body),
                              static_cast<std::int64_t>(body.size())),
                  std::nullopt);
        EXPECT_EQ(test::read_file(outside), "precious");
        EXPECT_EQ(test::read_file(target()), body);
        EXPECT_FALSE(fs::exists(part()));
    }
}

// A second writer that takes the partial file's name mid-download (as another launcher
// would) gets a file of its own; ours is then not moved over the target by name, since the
// name no longer leads to the bytes that were verified.
TEST_F(DownloadTest, APartialFileTakenOverMidwayIsNotInstalled) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses to replace a partial file the download holds open";
#endif
    const std::string body = test::make_bytes(3 * 1024 * 1024, 7);
    server.serve("/f", body);
    put_old_target();
    bool taken = false;
    // Runs only at the first progress call, while the download is under way.
    auto on_bytes = [&](std::size_t) {
        if (taken) return;
        taken = true;
        std::FILE* other = platform::create_exclusive(part());
        // A fatal assertion inside this lambda returns only from the lambda. The test then goes
        // on, with the failure recorded.
        ASSERT_NE(other, nullptr);
        std::fputs("another writer's bytes", other);
        std::fclose(other);
    };
    const auto failure = download_to(server.url("/f"), target(), sha256_hex(body),
                                     static_cast<std::int64_t>(body.size()), on_bytes);
    ASSERT_TRUE(failure);
    // The download must notice that the name no longer leads to its own bytes. It keeps the old
    // target and leaves the other writer's file as that writer wrote it.
    EXPECT_EQ(friendly_part(*failure), "berkas sedang dipakai program lain") << *failure;
    EXPECT_EQ(test::read_file(target()), "old content");
    // The other writer's file is its own business.
    EXPECT_EQ(test::read_file(part()), "another writer's bytes");
}

// With no expected size, a free-space floor above what the disk has must fail the download. With
// the size given, the same options must succeed.
TEST_F(DownloadTest, WithoutASizeTheDiskIsNeverFilled) {
    const std::string body = test::make_bytes(100000, 8);
    server.serve("/f", body);
    put_old_target();
    const auto free = platform::free_space(dir.path());
    ASSERT_TRUE(free.has_value());
    DownloadOptions options;
    // 1ULL << 30 is 1 GiB above the free space just measured.
    options.min_free = *free + (1ULL << 30);  // more than this disk will ever have free
    auto failure = download_to(server.url("/f"), target(), sha256_hex(body), std::nullopt, options);
    ASSERT_TRUE(failure);
    EXPECT_TRUE(starts_with(*failure, "unduhan gagal (ruang disk hampir habis")) << *failure;
    EXPECT_EQ(friendly_part(*failure), "ruang disk tidak cukup");
    expect_old_target_and_no_part();

    // With a size, the size test bounds what is written (and the free-space check before an
    // update covers the rest).
    EXPECT_EQ(download_to(server.url("/f"), target(), sha256_hex(body),
                          static_cast<std::int64_t>(body.size()), options),
              std::nullopt);
}

// A regular file named "data" blocks the folder. The filesystem_error must escape download_to
// rather than become a failure text, and it must happen before any request is sent.
TEST_F(DownloadTest, FolderThatCannotBeCreatedIsRaisedWithoutRequest) {
    server.serve("/f", "data");
    test::write_file(dir / "data", "a file where the folder should be");
    EXPECT_THROW(download_to(server.url("/f"), target(), sha256_hex("data")), fs::filesystem_error);
    EXPECT_EQ(server.requests(), 0u);
}

// Five successful downloads alternate with five 404s. All ten requests must travel over a single
// connection.
TEST_F(DownloadTest, SuccessiveDownloadsShareOneConnection) {
    std::vector<std::string> bodies;
    for (int i = 0; i < 5; ++i) {
        // Sizes 50000 to 50004 and seeds 10 to 14 give each path a distinct body.
        bodies.push_back(test::make_bytes(50000 + static_cast<std::size_t>(i), 10u + i));
        server.serve("/f" + std::to_string(i), bodies.back());
    }
    server.status("/gone", 404);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(download_to(server.url("/f" + std::to_string(i)), dir / ("f" + std::to_string(i)),
                              sha256_hex(bodies[static_cast<std::size_t>(i)])),
                  std::nullopt);
        // A status failure reads its (small) body and keeps the connection usable too.
        EXPECT_TRUE(download_to(server.url("/gone"), dir / "gone", sha256_hex("")));
    }
    EXPECT_EQ(server.requests(), 10u);
    EXPECT_EQ(server.connections(), 1u);
}

// The surrounding spaces and the trailing newline in the address must not stop the download. Only
// the User-Agent header may be sent; Accept and Accept-Encoding must be absent.
TEST_F(DownloadTest, SendsOnlyUserAgentOfItsOwn) {
    server.serve("/f", "x");
    ASSERT_EQ(download_to("  " + server.url("/f") + "\n", target(), sha256_hex("x")), std::nullopt);
    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    auto value = [&](const char* key) {
        auto it = seen[0].headers.find(key);
        return it == seen[0].headers.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(value("User-Agent"), USER_AGENT);
    EXPECT_EQ(value("Accept"), "<none>");
    EXPECT_EQ(value("Accept-Encoding"), "<none>");
}

// /r0 through /r9 alternate 302 (even i) and 301 (odd i), then reach /final, so ten redirects must
// be followed. The self-redirecting /loop is requested 11 times (the first request plus ten
// follows) before its 302 is reported as an HTTP error.
TEST_F(DownloadTest, RedirectsAreFollowedUpToTen) {
    server.serve("/final", "x");
    for (int i = 0; i < 10; ++i)
        server.redirect("/r" + std::to_string(i), i == 9 ? "/final" : "/r" + std::to_string(i + 1),
                        i % 2 ? 301 : 302);
    EXPECT_EQ(download_to(server.url("/r0"), target(), sha256_hex("x")), std::nullopt);

    server.redirect("/loop", "/loop", 302);
    EXPECT_EQ(download_to(server.url("/loop"), target(), sha256_hex("x")),
              "unduhan gagal (HTTP Error 302: Found)|tidak bisa menghubungi server");
    EXPECT_EQ(server.hits("/loop"), 11u);
}

TEST_F(DownloadTest, RedirectNeverReachesLocalFiles) {
    test::write_file(dir / "secret", "x");
    // file:///tmp/... here, file:///Z:/tmp/... on Windows.
    std::string local = (dir / "secret").generic_string();
    if (local.front() != '/') local.insert(0, "/");
    server.redirect("/evil", "file://" + local, 302);
    auto failure = download_to(server.url("/evil"), target(), sha256_hex("x"));
    ASSERT_TRUE(failure);
#ifdef _WIN32
    // curl on Windows refuses the file address before it would refuse the redirect.
    EXPECT_TRUE(starts_with(*failure, "unduhan gagal (")) << *failure;
#else
    EXPECT_TRUE(starts_with(*failure, "unduhan gagal (HTTP Error 302")) << *failure;
#endif
    EXPECT_FALSE(fs::exists(target()));
}

// Failures only a raw socket can stage, with the sentence each must give.
struct RawCase {
    const char* name;
    bool https;
    bool stalls;  // needs the short time-out; the others get a generous one
    // Runs on the server side for the one connection, after the connection is accepted.
    std::function<void(RawConnection&)> script;
    std::string_view friendly;
};

// How long a stalling server holds on; a hold ends early when the server is stopped.
constexpr std::chrono::seconds SERVER_PATIENCE{30};

// Every case starts with "old" at the target and asks for 1000 bytes against the empty-string
// digest. The client's failure must carry the case's sentence, keep "old", and leave no partial
// file.
TEST(DownloadRawTest, BrokenTransfersAndStallsLeaveNothingBehind) {
    // The header promises 1000 bytes, while the scripts that send a body send only 100 of them.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    const RawCase cases[] = {
        {"close before status line", false, false, [](RawConnection& c) { c.read_request(); },
         "koneksi terputus"},
        {"reset before status line", false, false,
         [](RawConnection& c) {
             c.read_request();
             c.reset();
         },
         "koneksi terputus"},
        {"reset mid-body", false, false,
         [&](RawConnection& c) {
             c.read_request();
             c.send(head + std::string(100, 'x'));
             c.hold(std::chrono::milliseconds(100));
             c.reset();
         },
         "koneksi terputus"},
        {"body shorter than announced", false, false,
         [&](RawConnection& c) {
             c.read_request();
             c.send(head + std::string(100, 'x'));
         },
         "koneksi terputus"},
        {"garbage instead of a status line", false, false,
         [](RawConnection& c) {
             c.read_request();
             c.send("HELLO THERE\r\n\r\n");
         },
         "koneksi terputus"},
        {"no answer to the request", false, true,
         [](RawConnection& c) {
             c.read_request();
             c.hold(SERVER_PATIENCE);
         },
         "server tidak menjawab"},
        {"body stalls", false, true,
         [&](RawConnection& c) {
             c.read_request();
             c.send(head + std::string(100, 'x'));
             c.hold(SERVER_PATIENCE);
         },
         "server tidak menjawab"},
        {"body drips two bytes at a time", false, true,
         [&](RawConnection& c) {
             c.read_request();
             c.send(head);
             // Three hundred two-byte sends at 100 ms apart take about 30 s and deliver 600 of the
             // 1000 bytes. Bytes keep arriving the whole time, yet the download must still end
             // within the elapsed-time bound.
             for (int i = 0; i < 300; ++i) {
                 c.send("xx");
                 c.hold(std::chrono::milliseconds(100));
             }
         },
         "server tidak menjawab"},
        {"garbage where TLS is expected", true, false,
         [](RawConnection& c) {
             // The https address makes the client open with a TLS handshake. The plain text the
             // server sends back must be reported with the certificate sentence.
             c.hold(std::chrono::milliseconds(50));
             c.send("this is not a TLS server\r\n\r\n");
         },
         "sertifikat HTTPS server bermasalah"},
    };
    TempDir dir{"vel-dl-raw"};
    const fs::path target = dir / "f.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(target, "old");
        RawServer server(c.script);
        // Taken just before the call, so the bound below covers only the download itself.
        const auto started = std::chrono::steady_clock::now();
        auto failure =
            download_to(c.https ? server.https_url("/f") : server.url("/f"), target, sha256_hex(""),
                        1000, {}, nullptr, c.stalls ? SHORT_TIMEOUT : std::chrono::seconds(10));
        // Far below the server's patience: the client's own timer ended it, also on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, SERVER_PATIENCE / 2);
        ASSERT_TRUE(failure);
        EXPECT_TRUE(starts_with(*failure, "unduhan gagal (")) << *failure;
        EXPECT_EQ(friendly_part(*failure), c.friendly) << *failure;
        EXPECT_EQ(test::read_file(target), "old");
        EXPECT_FALSE(fs::exists(dir / "f.bin.part"));
    }
}

#ifndef _WIN32
// Linux drops connection attempts to a full accept queue; Windows refuses them instead.
TEST(DownloadRawTest, TimeOutWhileConnectingCannotGetAnAnswer) {
    // A listener whose accept queue is full drops further connection attempts.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0 from the value-initialization, so bind lets the system choose a free port,
    // and getsockname then reads it back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 makes the accept queue as small as the system allows. The listener never
    // calls accept, so the queue stays full.
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so each connect returns at once instead of waiting on an attempt the full
        // queue drops.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(fd);
    }
    // Gives the filler connections time to occupy the queue before the real attempt is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    TempDir dir{"vel-dl-connect"};
    // The 500 ms timeout must end the connect attempt that never gets an answer and report "server
    // tidak menjawab".
    auto failure =
        download_to("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/f", dir / "f",
                    sha256_hex(""), std::nullopt, {}, nullptr, std::chrono::milliseconds(500));
    // The fillers and the listener are closed only after the download has returned, so the queue
    // stays full for the whole attempt.
    for (int fd : fillers) ::close(fd);
    ::close(listener);
    ASSERT_TRUE(failure);
    EXPECT_EQ(friendly_part(*failure), "server tidak menjawab") << *failure;
}
#endif

// The server's certificate is not one the client trusts. Zero requests show that the transfer
// stops during the handshake, before any HTTP request is sent.
TEST(DownloadTlsTest, UntrustedCertificateIsReported) {
    test::TlsServer server;
    if (!server.available()) GTEST_SKIP() << "openssl could not make a certificate";
    server.serve("/f", "x");
    TempDir dir{"vel-dl-tls"};
    auto failure = download_to(server.url("/f"), dir / "f", sha256_hex("x"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(friendly_part(*failure), "sertifikat HTTPS server bermasalah") << *failure;
    EXPECT_EQ(server.requests(), 0u);
}

}  // namespace
}  // namespace vel
