// Verified, cancellable, atomic download of one file, and the wording of its failures.
#include "net/download.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/config/constants.hpp"
#include "core/hashing/sha256.hpp"
#include "core/paths/paths.hpp"
#include "platform/platform.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

using Buffer = std::unique_ptr<char[]>;

Buffer new_buffer() {
    return Buffer(new char[CHUNK]);
}

// Buffers in existence at once: one being filled, the others waiting for or in the SHA-256.
constexpr std::size_t MAX_BUFFERS = 3;

// Feeds full CHUNK buffers to the SHA-256 on a second thread, in the order given, so that
// hashing (slower than loopback transfer on CPUs without SHA instructions) overlaps receiving
// and writing. The thread starts with the first full buffer: bodies under one CHUNK never
// pay for it. A thread that cannot be started just means hashing on the caller's thread.
class Hasher {
  public:
    explicit Hasher(Sha256& digest) : digest_(digest) {}
    ~Hasher() { stop(); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    // Takes a full buffer and returns one to fill next: recycled, or new while fewer than
    // MAX_BUFFERS exist. Blocks while every buffer is in use. Raises a hashing failure.
    Buffer give(Buffer full, std::size_t size) {
        if (!started_) start();
        if (!thread_.joinable()) {
            digest_.update(full.get(), size);
            return full;
        }
        std::unique_lock lock(mutex_);
        if (error_) std::rethrow_exception(error_);
        queue_.push_back({std::move(full), size});
        work_.notify_one();
        if (free_.empty() && buffers_ < MAX_BUFFERS) {
            ++buffers_;
            lock.unlock();
            return new_buffer();
        }
        done_.wait(lock, [&] { return !free_.empty(); });
        Buffer next = std::move(free_.back());
        free_.pop_back();
        return next;
    }

    // Hashes the last, partial buffer after everything given before, then ends the thread.
    void finish(const char* data, std::size_t size) {
        if (thread_.joinable()) {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [&] { return queue_.empty() && !busy_; });
            if (error_) std::rethrow_exception(error_);
        }
        stop();
        digest_.update(data, size);
    }

    // Drops whatever is still queued and ends the thread.
    void stop() noexcept {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        thread_.join();
    }

  private:
    struct Job {
        Buffer data;
        std::size_t size = 0;
    };

    void start() {
        started_ = true;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            const bool failed = static_cast<bool>(error_);
            lock.unlock();
            std::exception_ptr failure;
            if (!failed) {
                try {
                    digest_.update(job.data.get(), job.size);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            lock.lock();
            busy_ = false;
            if (failure) error_ = failure;
            free_.push_back(std::move(job.data));
            done_.notify_all();
        }
    }

    Sha256& digest_;
    std::mutex mutex_;
    std::condition_variable work_;  // a job was queued, or stop
    std::condition_variable done_;  // a job was finished
    std::deque<Job> queue_;
    std::vector<Buffer> free_;
    std::size_t buffers_ = 1;  // the caller's buffer counts
    bool busy_ = false;
    bool stopping_ = false;
    bool started_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

// The file system's free space fell below the safety margin of a download without a size.
class LowSpace : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The partial file. Pieces gather in a CHUNK buffer; each full buffer goes to disk in one
// unbuffered write, then to the hasher. Write failures raise, on the receiving thread, with
// the file system's own text.
class PartFile {
  public:
    // `min_free`: stop before a write would leave less free space than this (0: no check).
    PartFile(Sha256& digest, std::uint64_t min_free) : hasher_(digest), min_free_(min_free) {}
    ~PartFile() { abandon(); }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    void open(const fs::path& path) {
        if (!fill_) fill_ = new_buffer();
        errno = 0;
        file_ = platform::create_exclusive(path);
        if (!file_) fail("cannot create", path);
        id_ = platform::file_id(file_);
        // Our buffer is the only one: each write goes straight to the system.
        std::setvbuf(file_, nullptr, _IONBF, 0);
        path_ = path;
    }
    void write(std::string_view piece) {
        while (!piece.empty()) {
            const std::size_t n = std::min(piece.size(), CHUNK - used_);
            std::memcpy(fill_.get() + used_, piece.data(), n);
            used_ += n;
            piece.remove_prefix(n);
            if (used_ == CHUNK) {
                write_out();
                fill_ = hasher_.give(std::move(fill_), used_);
                used_ = 0;
            }
        }
    }
    // The body has ended: writes and hashes the rest, closes the file.
    void close() {
        if (!file_) return;
        write_out();
        hasher_.finish(fill_.get(), used_);
        used_ = 0;
        std::FILE* file = std::exchange(file_, nullptr);
        errno = 0;
        if (std::fclose(file) != 0) fail("cannot write", path_);
    }
    // True while the name still leads to the file this object created: whatever replaced it
    // belongs to someone else and is neither moved over the target nor removed.
    bool still_ours() const { return id_ && platform::file_id(path_) == id_; }

    // Closes without caring about the content (it is about to be removed).
    void abandon() noexcept {
        hasher_.stop();
        if (file_) std::fclose(std::exchange(file_, nullptr));
    }

  private:
    void write_out() {
        if (used_ == 0) return;
        if (min_free_ != 0) {
            const auto free = platform::free_space(path_.parent_path());
            if (free && *free < min_free_ + used_) {
                throw LowSpace("ruang disk hampir habis: sisa " + std::to_string(*free) +
                               " byte, batas aman " + std::to_string(min_free_) + " byte");
            }
        }
        errno = 0;
        if (std::fwrite(fill_.get(), 1, used_, file_) != used_) fail("cannot write", path_);
    }
    [[noreturn]] static void fail(const char* what, const fs::path& path) {
        const int code = errno ? errno : EIO;
        throw std::system_error(code, std::generic_category(),
                                std::string(what) + " " + platform::utf8_path(path));
    }

    Hasher hasher_;
    std::uint64_t min_free_ = 0;
    Buffer fill_;
    std::size_t used_ = 0;
    std::FILE* file_ = nullptr;
    fs::path path_;
    std::optional<platform::FileId> id_;
};

std::string transfer_failure(const std::string& text, const std::string& friendly) {
    return "unduhan gagal (" + text + ")|" + friendly;
}

bool contains_nocase(std::string_view haystack, std::string_view needle) {
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (needle.size() > haystack.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        std::size_t j = 0;
        while (j < needle.size() && lower(haystack[i + j]) == lower(needle[j])) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> download_to(std::string_view url, const fs::path& dest_full,
                                       std::string_view expect_sha,
                                       std::optional<std::int64_t> expect_size,
                                       const ByteCallback& on_bytes, const CancelFlag* cancel,
                                       std::chrono::milliseconds timeout) {
    DownloadOptions options;
    options.on_bytes = on_bytes;
    options.cancel = cancel;
    options.timeout = timeout;
    return download_to(url, dest_full, expect_sha, expect_size, options);
}

std::optional<std::string> download_to(std::string_view url, const fs::path& dest_full,
                                       std::string_view expect_sha,
                                       std::optional<std::int64_t> expect_size,
                                       const DownloadOptions& options) {
    const ByteCallback& on_bytes = options.on_bytes;
    const CancelFlag* cancel = options.cancel;
    // Outside the guarded section on purpose: a folder that cannot be made is the caller's
    // problem, not one file's failure.
    if (dest_full.has_parent_path()) fs::create_directories(dest_full.parent_path());

    fs::path part = options.part;
    if (part.empty()) {
        part = dest_full;
        part += ".part";
    }
    Sha256 digest;
    std::int64_t got = 0;
    bool stopped_by_cancel = false;
    bool overran = false;

    // With a size, the size test already bounds what is written.
    PartFile out(digest, expect_size ? 0 : options.min_free);
    try {
        StreamCallbacks callbacks;
        callbacks.on_response = [&] {
            out.open(part);
            return true;
        };
        callbacks.on_piece = [&](std::string_view piece) {
            if (cancelled(cancel)) {
                stopped_by_cancel = true;
                return false;
            }
            got += static_cast<std::int64_t>(piece.size());
            // A body running past its promised size is cut off at once: it can never pass.
            if (expect_size && got > *expect_size) {
                overran = true;
                return false;
            }
            out.write(piece);
            if (on_bytes) on_bytes(piece.size());
            return true;
        };
        const bool complete = http_stream(url, callbacks, options.timeout, cancel);
        // The read that finds the end of the body is tested like every other; a stream that
        // stopped while waiting (connecting, a stalled server) stopped for the flag.
        if (!overran && cancelled(cancel)) stopped_by_cancel = true;
        if (complete && !stopped_by_cancel) out.close();
    } catch (const LowSpace& e) {
        out.abandon();
        _quiet_remove(part);
        return transfer_failure(e.what(), std::string(DISK_FULL_TEXT));
    } catch (const std::exception& e) {
        out.abandon();
        _quiet_remove(part);
        return transfer_failure(e.what(), friendly_net_error(e));
    } catch (...) {
        out.abandon();
        _quiet_remove(part);
        return transfer_failure("unknown failure", "koneksi terputus");
    }

    if (stopped_by_cancel) {
        out.abandon();
        _quiet_remove(part);
        return std::string(CANCELLED_TEXT);
    }
    if (overran || (expect_size && got != *expect_size)) {
        out.abandon();
        _quiet_remove(part);
        return "ukuran tidak cocok (" + std::to_string(got) +
               " != " + std::to_string(*expect_size) + ")|berkas di server tidak lengkap";
    }
    if (digest.hex_digest() != expect_sha) {
        _quiet_remove(part);
        return std::string(
            "hash tidak cocok, berkas dari server tidak sesuai manifest|isi berkas di server "
            "tidak sesuai daftar");
    }
    if (!out.still_ours()) {
        return "berkas sementara " + platform::utf8_path(part) +
               " diganti program lain|berkas sedang dipakai program lain";
    }
    if (auto failure = platform::replace_file(part, dest_full)) {
        _quiet_remove(part);
        return "gagal menimpa (" + *failure + ")";
    }
    return std::nullopt;
}

std::string friendly_net_error(const HttpError& error) {
    using Kind = HttpError::Kind;
    using Cause = HttpError::Cause;
    if (error.kind == Kind::Status) {
        switch (error.status) {
            case 404:
                return "berkasnya tidak ada di server";
            case 403:
                return "server menolak aksesnya";
            case 401:
                return "server meminta login";
            case 500:
            case 502:
            case 503:
            case 504:
                return "server sedang bermasalah";
            default:
                break;
        }
    }
    if (error.kind == Kind::Status || error.kind == Kind::BeforeResponse) {
        if (contains_nocase(error.reason, "timeout") || error.cause == Cause::Timeout)
            return "server tidak menjawab";
        if (contains_nocase(error.reason, "certificate") || error.cause == Cause::Tls)
            return "sertifikat HTTPS server bermasalah";
        return "tidak bisa menghubungi server";
    }
    if (error.kind == Kind::ResponseTimeout) return "server tidak menjawab";
    return "koneksi terputus";
}

std::string friendly_net_error(const std::exception& error) {
    if (const auto* http = dynamic_cast<const HttpError*>(&error)) return friendly_net_error(*http);
    return "koneksi terputus";
}

std::string friendly_part(std::string_view failure_text) {
    const std::size_t bar = failure_text.find('|');
    if (bar == std::string_view::npos) return std::string(failure_text);
    return std::string(failure_text.substr(bar + 1));
}

std::string display_failure(std::string_view failure_text) {
    std::string out;
    out.reserve(failure_text.size() + 8);
    for (char c : failure_text) {
        if (c == '|')
            out += " — ";
        else
            out += c;
    }
    return out;
}

}  // namespace vel
