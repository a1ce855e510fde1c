/*
 * Writes one HTTP Range answer into its place in an existing file and turns the transfer's outcome
 * into a DownloadEnd. callbacks() resets the shared State and returns handlers that check the
 * answer's status and Content-Range, open the file, and write each piece while counting bytes
 * against the range length. finish() always closes the file first, then reports the outcomes in a
 * fixed precedence: a refused or overrun range, a transfer error, a cancel, a local close failure,
 * a short count. Each failure text has a technical part and a friendly part, separated by '|'.
 */
#include "net/range_download.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/file_seek.hpp"
#include "platform/platform.hpp"

namespace vel {

namespace fs = std::filesystem;

bool range_refused(std::string_view failure_text) {
    return failure_text.find(RANGE_REFUSED_TEXT) != std::string_view::npos;
}

// Shared by the handlers, which capture it by reference; `got` counts the bytes received, and the
// three flags record why the stream was stopped.
struct RangeDownload::State {
    std::string url;
    fs::path file;
    ByteRange range;
    std::uint64_t file_size = 0;
    DownloadOptions options;
    std::FILE* out = nullptr;
    std::uint64_t got = 0;
    bool refused = false;
    bool overran = false;
    bool stopped_by_cancel = false;

    void close() {
        if (out) std::fclose(std::exchange(out, nullptr));
    }
    // Falls back to EIO when no errno was set, so the error never carries code 0.
    [[noreturn]] void fail(const char* what) const {
        throw std::system_error(errno ? errno : EIO, std::generic_category(),
                                std::string(what) + " " + platform::utf8_path(file));
    }
    // Opens the file for writing at the range: the very file at that name, not a link.
    void open() {
        errno = 0;
        // Checks for a link before opening; the "r+b" mode below fails on a missing file rather
        // than creating it.
        if (platform::is_link(file)) {
            errno = ELOOP;
            fail("cannot open");
        }
        out = platform::open_file(file, "r+b");
        if (!out) fail("cannot open");
        const auto id = platform::file_id(out);
        // Compares the identity of the open stream with the one found at the path, so a file
        // swapped in between the link check and the open is not written to.
        if (!id || platform::file_id(file) != id) {
            errno = EEXIST;
            fail("replaced meanwhile:");
        }
        if (!platform::seek_to(out, range.from)) fail("cannot seek");
    }
};

RangeDownload::RangeDownload(std::string_view url, const fs::path& file, ByteRange range,
                             std::uint64_t file_size, DownloadOptions options)
    : state_(std::make_unique<State>()) {
    state_->url = std::string(url);
    state_->file = file;
    state_->range = range;
    state_->file_size = file_size;
    state_->options = std::move(options);
}

RangeDownload::~RangeDownload() {
    state_->close();
}

const std::string& RangeDownload::url() const {
    return state_->url;
}

const fs::path& RangeDownload::part() const {
    return state_->file;
}

StreamCallbacks RangeDownload::callbacks() {
    State& st = *state_;
    // Resets everything a previous attempt may have left, so the same object can hand out fresh
    // callbacks for another attempt.
    st.close();
    st.got = 0;
    st.refused = st.overran = st.stopped_by_cancel = false;
    // Range ends are inclusive; e.g. from = 100 and length = 50 ask for "bytes=100-149" and expect
    // "bytes 100-149/<file_size>".
    const std::uint64_t last = st.range.from + st.range.length - 1;
    StreamCallbacks callbacks;
    callbacks.headers = {"Range: bytes=" + std::to_string(st.range.from) + "-" +
                         std::to_string(last)};
    callbacks.on_head = [&st, last](const ResponseHead& head) {
        // Exactly the bytes asked for, of a file of the size the index gives; anything else
        // (the whole file, another stretch, another file) is not written anywhere.
        const std::string expected = "bytes " + std::to_string(st.range.from) + "-" +
                                     std::to_string(last) + "/" + std::to_string(st.file_size);
        // A 200 with the whole file is refused as well, since only status 206 can pass.
        st.refused = head.status != 206 || head.content_range != expected;
        return !st.refused;
    };
    callbacks.on_response = [&st] {
        // The file is opened only when this handler runs, not when the callbacks are built.
        st.open();
        return true;
    };
    callbacks.on_piece = [&st](std::string_view piece) {
        if (cancelled(st.options.cancel)) {
            st.stopped_by_cancel = true;
            return false;
        }
        // Counts before writing, so a piece that would go past the range is not written at all.
        st.got += piece.size();
        if (st.got > st.range.length) {
            st.overran = true;
            return false;
        }
        errno = 0;
        if (std::fwrite(piece.data(), 1, piece.size(), st.out) != piece.size())
            st.fail("cannot write");
        if (st.options.on_bytes) st.options.on_bytes(piece.size());
        return true;
    };
    return callbacks;
}

DownloadEnd RangeDownload::finish(bool complete, std::exception_ptr error) {
    State& st = *state_;
    DownloadEnd end;
    std::optional<std::string> local_failure;
    // Closed on every outcome; a close failure is kept but only reported after the refused, error
    // and cancel cases.
    if (st.out) {
        errno = 0;
        if (std::fclose(std::exchange(st.out, nullptr)) != 0)
            local_failure = "cannot write " + platform::utf8_path(st.file);
    }
    // Refusals and overruns both carry RANGE_REFUSED_TEXT, so range_refused() matches them and the
    // caller can fetch the whole file instead.
    if (st.refused || st.overran) {
        end.failure = "unduhan gagal (" + std::string(RANGE_REFUSED_TEXT) +
                      ")|server tidak mengirim bagian yang diminta";
        return end;
    }
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            end.failure = "unduhan gagal (" + std::string(e.what()) + ")|" + friendly_net_error(e);
            end.transient = !cancelled(st.options.cancel) && transient_failure(error);
            if (end.transient) end.retry_after = retry_after_of(error);
        } catch (...) {
            end.failure = "unduhan gagal (unknown failure)|koneksi terputus";
        }
        return end;
    }
    // An incomplete transfer without an error is treated as a cancel, as is a cancel that arrived
    // after the last piece.
    if (st.stopped_by_cancel || !complete || cancelled(st.options.cancel)) {
        end.failure = std::string(CANCELLED_TEXT);
        return end;
    }
    if (local_failure) {
        end.failure = "unduhan gagal (" + *local_failure + ")|koneksi terputus";
        return end;
    }
    // Fewer bytes than asked means the server's file is shorter than expected; the failure is
    // marked transient so it may be retried.
    if (st.got != st.range.length) {
        end.failure = "ukuran tidak cocok (" + std::to_string(st.got) +
                      " != " + std::to_string(st.range.length) + ")|berkas di server tidak lengkap";
        end.transient = true;
    }
    return end;
}

}  // namespace vel
