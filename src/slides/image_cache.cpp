#include "slides/image_cache.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/paths/paths.hpp"
#include "core/paths/url.hpp"
#include "net/http.hpp"
#include "platform/platform.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t SIGNATURE_BYTES = 12;  // the longest signature (WebP) decides
constexpr int TEMP_NAME_TRIES = 8;
constexpr std::size_t NAME_DIGITS = 40;  // SHA-1 in hex
constexpr std::size_t TEMP_DIGITS = 16;  // the random part of a temporary name
constexpr std::string_view IMAGE_EXTENSIONS[] = {".png", ".gif", ".jpg", ".jpeg", ".webp"};
constexpr std::string_view OTHER_EXTENSION = ".img";
constexpr std::string_view TEMP_END = ".part";

std::string hex(const unsigned char* data, std::size_t len) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (std::size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

std::string sha1_hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha1(), nullptr) != 1)
        throw std::runtime_error("SHA-1 failed");
    return hex(md.data(), len);
}

bool is_c0_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// The path component of an address by the generic syntax, "params" of the last segment cut.
std::string url_path(std::string_view url) {
    std::string text;
    std::size_t start = 0;
    while (start < url.size() && is_c0_or_space(url[start])) ++start;
    for (char c : url.substr(start)) {
        if (c != '\t' && c != '\r' && c != '\n') text += c;
    }
    std::string_view rest = text;
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t colon = rest.find(':');
    if (colon != std::string_view::npos) rest.remove_prefix(colon + 1);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    const std::size_t last_slash = rest.rfind('/');
    const std::size_t semicolon =
        rest.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
    return std::string(rest.substr(0, semicolon));
}

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The image name that a name of the cache's own stands for (itself, or what its temporary file
// becomes); nothing for every other name.
std::optional<std::string_view> image_of(std::string_view name) {
    if (name.ends_with(TEMP_END)) {
        name.remove_suffix(TEMP_END.size());
        if (name.size() < TEMP_DIGITS + 1 || name[name.size() - TEMP_DIGITS - 1] != '.' ||
            !is_lower_hex(name.substr(name.size() - TEMP_DIGITS)))
            return std::nullopt;
        name.remove_suffix(TEMP_DIGITS + 1);
    }
    if (name.size() <= NAME_DIGITS || !is_lower_hex(name.substr(0, NAME_DIGITS)))
        return std::nullopt;
    const std::string_view ext = name.substr(NAME_DIGITS);
    const bool known = ext == OTHER_EXTENSION ||
                       std::find(std::begin(IMAGE_EXTENSIONS), std::end(IMAGE_EXTENSIONS), ext) !=
                           std::end(IMAGE_EXTENSIONS);
    return known ? std::optional(name) : std::nullopt;
}

// The cache's own regular files in `dir` (links and folders are none), as (path, name).
std::vector<std::pair<fs::path, std::string>> cache_files(const fs::path& dir) {
    std::vector<std::pair<fs::path, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = platform::utf8_path(it->path().filename());
        if (!image_of(name)) continue;
        std::error_code kind;
        const fs::file_status st = it->symlink_status(kind);
        if (!kind && !fs::is_directory(st)) found.emplace_back(it->path(), std::move(name));
    }
    return found;
}

// Bytes the cache holds in `dir` besides `except` (the image about to be fetched).
std::uint64_t held_bytes(const fs::path& dir, const std::string& except) {
    std::uint64_t held = 0;
    for (const auto& [path, name] : cache_files(dir)) {
        if (name == except) continue;
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(path, ec))) {
            const std::uintmax_t size = fs::file_size(path, ec);
            if (!ec) held += size;
        }
    }
    return held;
}

// A fresh temporary name beside `target` for one download: "<name>.<random>.part".
fs::path temp_name(const fs::path& target) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::uint64_t value = rng() ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    fs::path temp = target;
    temp += "." + hex(bytes, sizeof bytes) + ".part";
    return temp;
}

// The cache folder, made when missing. A link standing there (to a folder outside, say) is
// refused: nothing is written through a link inside the game folder.
bool ready_folder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::file_status st = fs::symlink_status(dir, ec);
    return !ec && fs::is_directory(st);
}

// The temporary file of one download; removed unless it was renamed into place.
class TempImage {
  public:
    explicit TempImage(const fs::path& target) : target_(target) {}
    ~TempImage() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) _quiet_remove(path_);
    }
    TempImage(const TempImage&) = delete;
    TempImage& operator=(const TempImage&) = delete;

    bool create() {
        for (int i = 0; i < TEMP_NAME_TRIES; ++i) {
            fs::path candidate = temp_name(target_);
            errno = 0;
            file_ = platform::create_new_file(candidate);
            if (file_) {
                path_ = std::move(candidate);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    bool write(std::string_view piece) {
        return std::fwrite(piece.data(), 1, piece.size(), file_) == piece.size();
    }
    // Closes, flushes to the device and renames over the target in one atomic step.
    bool commit() {
        const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
        if (!closed || platform::flush_to_disk(path_)) return false;
        if (platform::replace_file(path_, target_)) return false;
        path_.clear();
        return true;
    }

  private:
    fs::path target_;
    fs::path path_;
    std::FILE* file_ = nullptr;
};

}  // namespace

std::string slide_image_extension(std::string_view url) {
    const std::string path = url_path(url);
    const std::size_t slash = path.rfind('/');
    const std::string_view segment =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return ".img";
    std::string ext(segment.substr(dot));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const std::string_view known : IMAGE_EXTENSIONS) {
        if (ext == known) return ext;
    }
    return std::string(OTHER_EXTENSION);
}

bool is_slide_cache_name(std::string_view name) {
    return image_of(name).has_value();
}

std::string slide_image_name(std::string_view url) {
    return sha1_hex(url) + slide_image_extension(url);
}

bool has_image_signature(std::string_view head) {
    auto starts = [&](std::string_view sig, std::size_t at = 0) {
        return head.size() >= at + sig.size() && head.substr(at, sig.size()) == sig;
    };
    return starts("\x89PNG\r\n\x1a\n") || starts("GIF87a") || starts("GIF89a") ||
           starts("\xff\xd8\xff") || (starts("RIFF") && starts("WEBP", 8));
}

std::optional<fs::path> cache_slide_image(std::string_view url, const fs::path& cache_dir,
                                          std::chrono::milliseconds timeout,
                                          std::uint64_t max_bytes, std::uint64_t cache_max) {
    try {
        if (!check_url(url)) return std::nullopt;
        const std::string name = slide_image_name(url);
        const fs::path target = cache_dir / name;
        std::error_code ec;
        // A link under the final name is no cached image: it is replaced, never followed.
        if (fs::is_regular_file(fs::symlink_status(target, ec))) return target;
        if (!ready_folder(cache_dir)) return std::nullopt;
        // The image must fit beside what the cache already holds.
        const std::uint64_t held = held_bytes(cache_dir, name);
        if (held >= cache_max) return std::nullopt;
        max_bytes = std::min(max_bytes, cache_max - held);

        TempImage temp(target);
        std::uint64_t got = 0;
        std::string head;
        bool bad = false;
        StreamCallbacks callbacks;
        callbacks.on_response = [&] { return temp.create(); };
        callbacks.on_piece = [&](std::string_view piece) {
            got += piece.size();
            // One byte past the limit is enough to know the image is too big.
            if (got > max_bytes) {
                bad = true;
                return false;
            }
            if (head.size() < SIGNATURE_BYTES) {
                head.append(piece.substr(0, SIGNATURE_BYTES - head.size()));
                // A login page or an error page served as a success is no image.
                if (head.size() == SIGNATURE_BYTES && !has_image_signature(head)) {
                    bad = true;
                    return false;
                }
            }
            return temp.write(piece);
        };
        if (!http_stream(url, callbacks, timeout) || bad) return std::nullopt;
        if (got == 0 || !has_image_signature(head)) return std::nullopt;
        if (!temp.commit()) return std::nullopt;
        return target;
    } catch (...) {
        // Slide images are optional: every failure is a missing image.
        return std::nullopt;
    }
}

void prune_slide_cache(const fs::path& cache_dir, const std::vector<std::string>& keep) {
    try {
        // Only the folder the cache writes into: never another one through a link.
        if (platform::is_link(cache_dir)) return;
        std::unordered_set<std::string> kept;
        for (const std::string& url : keep) kept.insert(slide_image_name(url));
        for (const auto& [path, name] : cache_files(cache_dir)) {
            if (!kept.contains(std::string(*image_of(name)))) _quiet_remove(path);
        }
    } catch (...) {
        // Pruning is housekeeping: what stays is removed by a later load.
    }
}

}  // namespace vel
