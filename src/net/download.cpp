// Verified, cancellable, atomic download of one file, and the wording of its failures.
#include "net/download.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
    PartFile(Sha256& digest, std::uint64_t min_free)
        : hasher_(digest), digest_(digest), min_free_(min_free) {}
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
    // Continues the partial file of an earlier attempt, `have` bytes long: they are hashed
    // first, and the file must be exactly that long and the very file at that name (a link
    // put there meanwhile is never written through).
    void open_existing(const fs::path& path, std::int64_t have) {
        if (!fill_) fill_ = new_buffer();
        errno = 0;
        file_ = platform::open_file(path, "r+b");
        if (!file_) fail("cannot open", path);
        path_ = path;
        std::setvbuf(file_, nullptr, _IONBF, 0);
        id_ = platform::file_id(file_);
        if (!id_ || platform::file_id(path) != id_) {
            errno = EEXIST;
            fail("replaced meanwhile:", path);
        }
        std::int64_t left = have;
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, CHUNK));
            const std::size_t got = std::fread(fill_.get(), 1, want, file_);
            if (got != want) {
                if (!errno) errno = EIO;
                fail("cannot read", path);
            }
            digest_.update(fill_.get(), got);
            left -= static_cast<std::int64_t>(got);
        }
        if (std::fgetc(file_) != EOF) {
            errno = EIO;
            fail("grew meanwhile:", path);
        }
        // The read met the end, which already allows writing; a zero move makes sure.
        if (std::fseek(file_, 0, SEEK_CUR) != 0) fail("cannot seek", path);
    }
    // Writes what is buffered and closes, keeping the file for a later attempt to continue.
    void keep() noexcept {
        hasher_.stop();
        if (!file_) return;
        try {
            write_out();
        } catch (...) {
        }
        used_ = 0;
        written_ = 0;
        std::fclose(std::exchange(file_, nullptr));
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
                written_ = 0;
            }
        }
        // On a slow line a buffer takes long to fill: what has arrived reaches the file at
        // least this often, so that a killed run leaves it for the next to continue.
        if (used_ > written_ && std::chrono::steady_clock::now() - flushed_ >= FLUSH_EVERY)
            write_out();
    }
    // The body has ended: writes and hashes the rest, closes the file.
    void close() {
        if (!file_) return;
        write_out();
        hasher_.finish(fill_.get(), used_);
        used_ = 0;
        written_ = 0;
        std::FILE* file = std::exchange(file_, nullptr);
        errno = 0;
        if (std::fclose(file) != 0) fail("cannot write", path_);
    }
    bool opened() const { return file_ != nullptr; }
    // True while the name still leads to the file this object created: whatever replaced it
    // belongs to someone else and is neither moved over the target nor removed.
    bool still_ours() const { return id_ && platform::file_id(path_) == id_; }

    // Closes without caring about the content (it is about to be removed).
    void abandon() noexcept {
        hasher_.stop();
        if (file_) std::fclose(std::exchange(file_, nullptr));
    }

  private:
    // Writes what the buffer holds beyond what was written of it already.
    void write_out() {
        const std::size_t n = used_ - written_;
        if (n == 0) return;
        if (min_free_ != 0) {
            const auto free = platform::free_space(path_.parent_path());
            if (free && *free < min_free_ + n) {
                throw LowSpace("ruang disk hampir habis: sisa " + std::to_string(*free) +
                               " byte, batas aman " + std::to_string(min_free_) + " byte");
            }
        }
        errno = 0;
        if (std::fwrite(fill_.get() + written_, 1, n, file_) != n) fail("cannot write", path_);
        written_ = used_;
        flushed_ = std::chrono::steady_clock::now();
    }
    [[noreturn]] static void fail(const char* what, const fs::path& path) {
        const int code = errno ? errno : EIO;
        throw std::system_error(code, std::generic_category(),
                                std::string(what) + " " + platform::utf8_path(path));
    }

    Hasher hasher_;
    Sha256& digest_;
    std::uint64_t min_free_ = 0;
    static constexpr std::chrono::seconds FLUSH_EVERY{1};
    Buffer fill_;
    std::size_t used_ = 0;
    std::size_t written_ = 0;  // of used_, already in the file
    std::chrono::steady_clock::time_point flushed_ = std::chrono::steady_clock::now();
    std::FILE* file_ = nullptr;
    fs::path path_;
    std::optional<platform::FileId> id_;
};

std::string transfer_failure(const std::string& text, const std::string& friendly) {
    return "unduhan gagal (" + text + ")|" + friendly;
}

constexpr std::string_view NO_CONTINUE_TEXT =
    "unduhan gagal (jawaban server tidak melanjutkan berkas)|koneksi terputus";

// A fault of the disk or of the folder the partial file goes in, with the disk's and files'
// own texts.
std::string local_failure(const std::system_error& e) {
    const int code = e.code().value();
    if (e.code().category() == std::generic_category() && (code == ENOSPC
#ifdef EDQUOT
                                                           || code == EDQUOT
#endif
                                                           ))
        return transfer_failure(e.what(), std::string(DISK_FULL_TEXT));
    return "gagal ditulis (" + std::string(e.what()) + ")|berkas gagal ditulis";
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
    FileDownload download(url, dest_full, expect_sha, expect_size, options);
    for (;;) {
        bool complete = false;
        std::exception_ptr error;
        try {
            complete = http_stream(url, download.callbacks(), options.timeout, options.cancel);
        } catch (...) {
            error = std::current_exception();
        }
        DownloadEnd end = download.finish(complete, error);
        // The partial file is gone: the whole file is asked for at once (a bounded number of
        // times, see FileDownload::finish).
        if (!end.restart || cancelled(options.cancel)) return std::move(end.failure);
    }
}

namespace {

// What guards a continued download: the ETag, else the Last-Modified of the answer that began
// the partial file. Kept beside it in "<partial>.tag" so that a later run finds it too.
struct Validator {
    bool etag = true;
    std::string value;
    bool operator==(const Validator&) const = default;
};

std::optional<Validator> validator_of(const ResponseHead& head) {
    if (!head.etag.empty()) return Validator{true, head.etag};
    if (!head.last_modified.empty()) return Validator{false, head.last_modified};
    return std::nullopt;
}

// A validator written by hand or by another program is read no further than this.
constexpr std::size_t TAG_MAX = 1024;

std::optional<Validator> read_tag(const fs::path& tag) {
    if (platform::is_link(tag)) return std::nullopt;
    std::FILE* f = platform::open_file(tag, "rb");
    if (!f) return std::nullopt;
    std::string text(TAG_MAX + 1, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    if (text.size() > TAG_MAX || text.size() < 3 || text[1] != ' ') return std::nullopt;
    if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
    if (text[0] != 'E' && text[0] != 'L') return std::nullopt;
    return Validator{text[0] == 'E', text.substr(2)};
}

// Best effort: without it the partial file is just not continued.
void write_tag(const fs::path& tag, const Validator& v) {
    std::FILE* f = platform::create_exclusive(tag);
    if (!f) return;
    const std::string text = std::string(v.etag ? "E " : "L ") + v.value;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !ok) _quiet_remove(tag);
}

// "bytes FROM-LAST/TOTAL" continuing exactly at `from`, up to the end of a file of `size`
// bytes when the size is known.
bool continues_at(std::string_view range, std::int64_t from, std::optional<std::int64_t> size) {
    constexpr std::string_view prefix = "bytes ";
    if (range.substr(0, prefix.size()) != prefix) return false;
    range.remove_prefix(prefix.size());
    auto number = [&](char stop) -> std::optional<std::int64_t> {
        std::int64_t n = 0;
        std::size_t i = 0;
        while (i < range.size() && range[i] >= '0' && range[i] <= '9' && i < 18)
            n = n * 10 + (range[i++] - '0');
        if (i == 0 || i >= range.size() || range[i] != stop) return std::nullopt;
        range.remove_prefix(i + 1);
        return n;
    };
    const auto first = number('-');
    const auto last = number('/');
    if (!first || !last || *first != from || *last < *first) return false;
    if (range == "*") return !size;
    std::int64_t total = 0;
    for (char c : range) {
        if (c < '0' || c > '9' || total > (INT64_MAX - 9) / 10) return false;
        total = total * 10 + (c - '0');
    }
    if (range.empty() || *last != total - 1) return false;
    return !size || total == *size;
}

// A failure after which the partial file is worth keeping: the transfer broke, the server
// fell silent, or the player cancelled. Not a refusal (the file may be gone) nor a local fault.
bool keeps_partial(const std::exception_ptr& error) {
    if (!error) return true;  // stopped by the cancel flag
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return e.kind == HttpError::Kind::Broken || e.kind == HttpError::Kind::ResponseTimeout ||
               (e.kind == HttpError::Kind::BeforeResponse && e.cause != HttpError::Cause::Tls);
    } catch (...) {
    }
    return false;
}

bool range_refused(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return e.kind == HttpError::Kind::Status && e.status == 416;
    } catch (...) {
    }
    return false;
}

}  // namespace

struct FileDownload::State {
    std::string url;
    fs::path dest;
    std::string expect_sha;
    std::optional<std::int64_t> expect_size;
    DownloadOptions options;
    fs::path part;
    std::unique_ptr<Sha256> digest;
    std::int64_t got = 0;
    bool stopped_by_cancel = false;
    bool overran = false;
    std::unique_ptr<PartFile> out;
    // Resuming: the bytes asked for with Range, the validator they were sent with, and what
    // the answer made of it.
    std::int64_t range_from = 0;
    std::optional<Validator> validator;
    bool appending = false;
    bool restart = false;               // the answer does not continue the partial file: start over
    std::optional<Validator> answered;  // the answer's own validator
    int restarts = 0;
    bool refetched = false;  // a continued file failed its digest and was asked for whole

    fs::path tag() const { return validator_path(part); }
    void forget_partial() const {
        _quiet_remove(part);
        if (options.resume) _quiet_remove(tag());
    }
};

FileDownload::FileDownload(std::string_view url, const fs::path& dest_full,
                           std::string_view expect_sha, std::optional<std::int64_t> expect_size,
                           DownloadOptions options)
    : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.url = std::string(url);
    st.dest = dest_full;
    st.expect_sha = std::string(expect_sha);
    st.expect_size = expect_size;
    st.options = std::move(options);
    // Outside the guarded section on purpose: a folder that cannot be made is the caller's
    // problem, not one file's failure.
    if (dest_full.has_parent_path()) fs::create_directories(dest_full.parent_path());
    st.part = st.options.part;
    if (st.part.empty()) {
        st.part = dest_full;
        st.part += ".part";
    }
}

FileDownload::~FileDownload() = default;

const std::string& FileDownload::url() const {
    return state_->url;
}

const fs::path& FileDownload::part() const {
    return state_->part;
}

StreamCallbacks FileDownload::callbacks() {
    State& st = *state_;
    st.out.reset();  // before the digest it feeds
    st.digest = std::make_unique<Sha256>();
    st.got = 0;
    st.stopped_by_cancel = false;
    st.overran = false;
    st.range_from = 0;
    st.validator.reset();
    st.appending = false;
    st.restart = false;
    st.answered.reset();
    // With a size, the size test already bounds what is written.
    st.out = std::make_unique<PartFile>(*st.digest, st.expect_size ? 0 : st.options.min_free);
    StreamCallbacks callbacks;
    if (st.options.resume && !platform::is_link(st.part)) {
        const auto have = platform::stat_regular(st.part);
        auto validator = read_tag(st.tag());
        if (have && have->size > 0 && validator &&
            (!st.expect_size || static_cast<std::int64_t>(have->size) < *st.expect_size)) {
            st.range_from = static_cast<std::int64_t>(have->size);
            st.validator = std::move(validator);
            callbacks.headers = {"Range: bytes=" + std::to_string(st.range_from) + "-",
                                 "If-Range: " + st.validator->value};
        }
    }
    callbacks.on_head = [&st](const ResponseHead& head) {
        st.answered = validator_of(head);
        if (head.status != 206) return true;  // the whole file: it starts over
        const bool same = !st.answered || (st.validator && *st.answered == *st.validator);
        if (st.range_from == 0 || !same ||
            !continues_at(head.content_range, st.range_from, st.expect_size)) {
            st.restart = true;
            return false;
        }
        st.appending = true;
        return true;
    };
    callbacks.on_response = [&st] {
        if (st.appending) {
            // Bytes already on disk travel no more: they count neither for a rate cap nor as
            // progress.
            st.out->open_existing(st.part, st.range_from);
            st.got = st.range_from;
            return true;
        }
        st.out->open(st.part);
        if (st.options.resume) {
            if (st.answered) {
                write_tag(st.tag(), *st.answered);
            } else {
                _quiet_remove(st.tag());
            }
        }
        return true;
    };
    callbacks.on_piece = [&st](std::string_view piece) {
        if (cancelled(st.options.cancel)) {
            st.stopped_by_cancel = true;
            return false;
        }
        st.got += static_cast<std::int64_t>(piece.size());
        // A body running past its promised size is cut off at once: it can never pass.
        if (st.expect_size && st.got > *st.expect_size) {
            st.overran = true;
            return false;
        }
        st.out->write(piece);
        if (st.options.on_bytes) st.options.on_bytes(piece.size());
        return true;
    };
    return callbacks;
}

namespace {

// Worth another attempt: the server or the way to it may do better in a moment. A refused
// certificate, a missing file or a local write failure will not.
bool transient(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return is_transient(e);
    } catch (...) {
    }
    return false;
}

std::optional<std::chrono::seconds> asked_wait(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        return e.retry_after;
    } catch (...) {
    }
    return std::nullopt;
}

void note_fault(const std::exception_ptr& error, DownloadEnd& end) {
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        using Kind = HttpError::Kind;
        end.connection_fault = e.kind == Kind::BeforeResponse || e.kind == Kind::ResponseTimeout ||
                               e.kind == Kind::Broken;
        end.overloaded = e.kind == Kind::Status && (e.status == 503 || e.status == 429);
    } catch (...) {
    }
}

}  // namespace

bool transient_failure(const std::exception_ptr& error) {
    return transient(error);
}

std::optional<std::chrono::seconds> retry_after_of(const std::exception_ptr& error) {
    return asked_wait(error);
}

DownloadEnd FileDownload::finish(bool complete, std::exception_ptr error) {
    State& st = *state_;
    PartFile& out = *st.out;
    const CancelFlag* cancel = st.options.cancel;
    const fs::path& part = st.part;
    DownloadEnd end;
    const bool resume = st.options.resume;
    // The answer could not continue the partial file (a wrong Content-Range, a changed
    // validator, 416): start over at once, as a new download would.
    if (resume && (st.restart || (st.range_from > 0 && error && range_refused(error))) &&
        st.restarts < 2) {
        ++st.restarts;
        out.abandon();
        st.forget_partial();
        end.failure = std::string(NO_CONTINUE_TEXT);
        end.transient = true;
        end.restart = true;
        return end;
    }
    // A broken transfer leaves what arrived for the next attempt, when it can be guarded.
    auto keep_or_remove = [&] {
        if (resume && !out.opened()) return;  // nothing of this attempt; an earlier one's stays
        if (resume && keeps_partial(error) && (st.answered || st.appending)) {
            out.keep();
        } else {
            out.abandon();
            st.forget_partial();
        }
    };
    try {
        if (error) std::rethrow_exception(error);
        // The read that finds the end of the body is tested like every other; a stream that
        // stopped while waiting (connecting, a stalled server) stopped for the flag.
        if (!st.overran && cancelled(cancel)) st.stopped_by_cancel = true;
        if (complete && !st.stopped_by_cancel) out.close();
    } catch (const LowSpace& e) {
        out.abandon();
        st.forget_partial();
        end.failure = transfer_failure(e.what(), std::string(DISK_FULL_TEXT));
        return end;
    } catch (const std::system_error& e) {
        // The partial file could not be made, written or read: a fault of this computer, not
        // of the connection.
        out.abandon();
        st.forget_partial();
        end.failure = local_failure(e);
        return end;
    } catch (const std::exception& e) {
        if (error) {
            keep_or_remove();
        } else {
            out.abandon();
            st.forget_partial();
        }
        end.failure = transfer_failure(e.what(), friendly_net_error(e));
        end.transient = error && !cancelled(cancel) && transient(error);
        if (end.transient) {
            end.retry_after = asked_wait(error);
            note_fault(error, end);
        }
        return end;
    } catch (...) {
        out.abandon();
        st.forget_partial();
        end.failure = transfer_failure("unknown failure", "koneksi terputus");
        return end;
    }

    if (st.restart) {
        // Answers that never continue the partial file nor start it over: given up, and not
        // as a cancel.
        out.abandon();
        st.forget_partial();
        end.failure = std::string(NO_CONTINUE_TEXT);
        return end;
    }
    if (st.stopped_by_cancel || (!complete && !st.overran)) {
        keep_or_remove();
        end.failure = std::string(CANCELLED_TEXT);
        return end;
    }
    if (st.overran || (st.expect_size && st.got != *st.expect_size)) {
        out.abandon();
        st.forget_partial();
        end.failure = "ukuran tidak cocok (" + std::to_string(st.got) +
                      " != " + std::to_string(*st.expect_size) + ")|berkas di server tidak lengkap";
        return end;
    }
    if (st.digest->hex_digest() != st.expect_sha) {
        st.forget_partial();
        if (st.appending && !st.refetched) {
            // The bytes kept from before may be what is wrong (zeros after a power cut, a
            // file changed under the same validator): the whole file once more decides.
            st.refetched = true;
            end.failure =
                transfer_failure("berkas lanjutan tidak cocok dengan manifest", "koneksi terputus");
            end.transient = true;
            end.restart = true;
            return end;
        }
        end.failure = std::string(
            "hash tidak cocok, berkas dari server tidak sesuai manifest|isi berkas di server "
            "tidak sesuai daftar");
        return end;
    }
    if (!out.still_ours()) {
        end.failure = "berkas sementara " + platform::utf8_path(part) +
                      " diganti program lain|berkas sedang dipakai program lain";
        return end;
    }
    if (auto failure = platform::replace_file(part, st.dest)) {
        st.forget_partial();
        end.failure = "gagal menimpa (" + *failure + ")";
    } else if (resume) {
        _quiet_remove(st.tag());
    }
    return end;
}

std::string friendly_net_error(const HttpError& error) {
    using Kind = HttpError::Kind;
    using Cause = HttpError::Cause;
    if (error.kind == Kind::Status) {
        switch (error.status) {
            case 404:
                return "berkasnya tidak ada di server";
            case 429:
                return "server sedang sibuk";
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

std::string resumable_suffix(std::string_view sha256) {
    return "." + std::string(sha256.substr(0, RESUMABLE_DIGEST_CHARS)) + ".part";
}

fs::path validator_path(const fs::path& part) {
    fs::path tag = part;
    tag += ".tag";
    return tag;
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
