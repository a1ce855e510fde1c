// The one way a file comes from the network onto the disk: streamed into "<target>.part",
// hashed as it arrives, verified (size first, then SHA-256) and renamed over the target.
// The target changes only in that rename; every failure removes the partial file. The partial
// file is always a new file of its own (whatever stood at its name is removed first, and a
// link there is never followed), so no other writer can share or truncate it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/run/cancel.hpp"
#include "net/http.hpp"

namespace vel {

using ByteCallback = std::function<void(std::size_t piece_len)>;

// A download without an expected size stops once the free space of the target's file system
// falls below this: a server that sends without end must not fill the disk.
inline constexpr std::uint64_t MIN_FREE_BYTES = 64ULL * 1024 * 1024;

// The player's sentence when the disk cannot take what is being downloaded.
inline constexpr std::string_view DISK_FULL_TEXT = "ruang disk tidak cukup";

struct DownloadOptions {
    ByteCallback on_bytes;  // length of each piece written
    const CancelFlag* cancel = nullptr;
    std::chrono::milliseconds timeout = NET_TIMEOUT;
    // The temporary file beside the target; empty: the target's name + ".part".
    std::filesystem::path part;
    std::uint64_t min_free = MIN_FREE_BYTES;  // see MIN_FREE_BYTES
    // A transfer that breaks (cut, silent server, cancel) keeps its partial file, with the
    // answer's validator beside it in "<partial>.tag"; the next attempt, in this process or
    // a later one, continues it with Range and If-Range, and starts over when the server
    // sends the whole file, a wrong Content-Range, another validator or 416. The digest of the
    // whole file still decides; a mismatch removes the partial file. Give the partial file a
    // name tied to the target and its expected digest, so that a later run finds it.
    bool resume = false;
};

// The end of a partial file's name that a later run finds again: "." + the first 16
// characters of the expected digest + ".part" (its validator goes in the same name + ".tag").
// Beside its target's name it ties the partial file to the target and the content it must end
// as, so a run that expects other content never continues it.
inline constexpr std::size_t RESUMABLE_DIGEST_CHARS = 16;
std::string resumable_suffix(std::string_view sha256);
// Where a resumable partial file's validator (the answer's ETag or Last-Modified) is kept.
std::filesystem::path validator_path(const std::filesystem::path& part);

// Returns nothing on success, otherwise a failure text: "technical|friendly", or a single text
// without "|" ("dibatalkan", "gagal menimpa (...)"). A target folder that cannot be created is
// raised (std::filesystem::filesystem_error) instead.
std::optional<std::string> download_to(std::string_view url, const std::filesystem::path& dest_full,
                                       std::string_view expect_sha,
                                       std::optional<std::int64_t> expect_size = std::nullopt,
                                       const ByteCallback& on_bytes = {},
                                       const CancelFlag* cancel = nullptr,
                                       std::chrono::milliseconds timeout = NET_TIMEOUT);
std::optional<std::string> download_to(std::string_view url, const std::filesystem::path& dest_full,
                                       std::string_view expect_sha,
                                       std::optional<std::int64_t> expect_size,
                                       const DownloadOptions& options);

// How one attempt of a download ended.
struct DownloadEnd {
    std::optional<std::string> failure;  // nothing: installed
    // The failure may pass on another attempt (a server fault, 408, 429, a refused, cut or
    // silent connection); a missing file, a digest mismatch or a cancel will not.
    bool transient = false;
    std::optional<std::chrono::seconds> retry_after;  // the server's Retry-After
    // The answer could not continue the partial file, which is gone now: try again at once.
    bool restart = false;
    // What the failure tells of the server: no connection or no answer in time, or a
    // connection cut (`connection_fault`); it has too many requests, 503 or 429 (`overloaded`).
    bool connection_fault = false;
    bool overloaded = false;
};

// A transfer that a batch drives: callbacks() for each attempt's request, then finish() with how
// that request ended. part() is the file it writes.
class BatchTransfer {
  public:
    virtual ~BatchTransfer() = default;
    virtual const std::string& url() const = 0;
    virtual const std::filesystem::path& part() const = 0;
    virtual StreamCallbacks callbacks() = 0;
    virtual DownloadEnd finish(bool complete, std::exception_ptr error) = 0;
};

// Whether a failed request may pass on another attempt, and the wait the server asked for:
// what FileDownload::finish tells, for other transfers.
bool transient_failure(const std::exception_ptr& error);
std::optional<std::chrono::seconds> retry_after_of(const std::exception_ptr& error);

// One verified download split into the steps that a batch of transfers drives: callbacks()
// for the request, then finish() with how that request ended. download_to is one of these run
// alone; the rules and failure texts are the same.
class FileDownload : public BatchTransfer {
  public:
    // Creates the target's folder, raising like download_to.
    FileDownload(std::string_view url, const std::filesystem::path& dest_full,
                 std::string_view expect_sha, std::optional<std::int64_t> expect_size,
                 DownloadOptions options);
    ~FileDownload() override;
    FileDownload(const FileDownload&) = delete;
    FileDownload& operator=(const FileDownload&) = delete;

    const std::string& url() const override;
    const std::filesystem::path& part() const override;
    // The callbacks of one attempt's request; they refer to this object.
    StreamCallbacks callbacks() override;
    // `complete` and `error` as the request ended (HttpBatch::Outcome, or http_stream's result
    // and what it raised).
    DownloadEnd finish(bool complete, std::exception_ptr error) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The player's sentence for a failed request or transfer.
std::string friendly_net_error(const HttpError& error);
// Anything that is not an HttpError (a local write failure, an unusable address).
std::string friendly_net_error(const std::exception& error);

// The part of a failure text meant for the player: after the first "|", or the whole text.
std::string friendly_part(std::string_view failure_text);
// The whole failure text for a log line: every "|" shown as " — ".
std::string display_failure(std::string_view failure_text);

}  // namespace vel
