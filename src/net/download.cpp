// Verified, cancellable, atomic download of one file, and the wording of its failures.
#include "net/download.hpp"

#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

#include "core/constants.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/sha256.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CANCELLED_TEXT = "dibatalkan";

// The partial file, written through a CHUNK-sized buffer. Failures raise with the file
// system's own text.
class PartFile {
  public:
    void open(const fs::path& path) {
        buffer_.resize(CHUNK);
        out_.rdbuf()->pubsetbuf(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        errno = 0;
        out_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
        if (!out_) fail("cannot create", path);
        path_ = path;
    }
    void write(std::string_view piece) {
        errno = 0;
        out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!out_) fail("cannot write", path_);
    }
    void close() {
        if (!out_.is_open()) return;
        errno = 0;
        out_.close();
        if (!out_) fail("cannot write", path_);
    }
    // Closes without caring about the content (it is about to be removed).
    void abandon() noexcept {
        try {
            if (out_.is_open()) out_.close();
        } catch (...) {
        }
    }

  private:
    [[noreturn]] static void fail(const char* what, const fs::path& path) {
        const int code = errno ? errno : EIO;
        throw std::system_error(code, std::generic_category(),
                                std::string(what) + " " + path.string());
    }

    std::vector<char> buffer_;
    std::ofstream out_;
    fs::path path_;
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
    // Outside the guarded section on purpose: a folder that cannot be made is the caller's
    // problem, not one file's failure.
    if (dest_full.has_parent_path()) fs::create_directories(dest_full.parent_path());

    fs::path part = dest_full;
    part += ".part";
    Sha256 digest;
    std::int64_t got = 0;
    bool stopped_by_cancel = false;
    bool overran = false;

    PartFile out;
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
            digest.update(piece);
            if (on_bytes) on_bytes(piece.size());
            return true;
        };
        const bool complete = http_stream(url, callbacks, timeout);
        // The read that finds the end of the body is tested like every other.
        if (complete && cancelled(cancel)) stopped_by_cancel = true;
        if (complete && !stopped_by_cancel) out.close();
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
