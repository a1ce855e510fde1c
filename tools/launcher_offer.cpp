#include "launcher_offer.hpp"

#include <fstream>
#include <vector>

#include "core/config/constants.hpp"
#include "core/config/version_marker.hpp"
#include "core/paths/paths.hpp"
#include "platform/platform.hpp"
#include "publish.hpp"

namespace vel::publish {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<std::string> path_under_base(std::string_view url, std::string_view base_url) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    if (base_url.empty() || url.size() <= base_url.size() + 1 ||
        url.compare(0, base_url.size(), base_url) != 0 || url[base_url.size()] != '/')
        return std::nullopt;
    const std::string_view rest = url.substr(base_url.size() + 1);
    // A query or fragment names no file of the folder.
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    const auto decoded = percent_decode(rest);
    if (!decoded) return std::nullopt;
    return safe_relpath(*decoded);
}

std::optional<std::string> embedded_launcher_version(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PublishError("cannot read " + platform::utf8_path(file));
    // Read in pieces (a build with its window is a hundred megabytes and more); the last bytes
    // of each stay for the next, so that a marker across two pieces is found whole.
    const std::size_t keep = VERSION_MARKER_HEAD.size() + VERSION_MAX + 1;
    std::vector<char> piece(CHUNK);
    std::string window;
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        window.append(piece.data(), got);
        // The head alone also stands in programs that read markers (this one): only a head
        // followed by a version and the closing bracket is a marker.
        for (std::size_t at = window.find(VERSION_MARKER_HEAD); at != std::string::npos;
             at = window.find(VERSION_MARKER_HEAD, at + 1)) {
            const std::size_t from = at + VERSION_MARKER_HEAD.size();
            const std::size_t end = window.find_first_not_of(VERSION_CHARACTERS, from);
            if (end == std::string::npos) break;  // may go on in the next piece
            if (end == from || end - from > VERSION_MAX || window[end] != VERSION_MARKER_TAIL)
                continue;
            return window.substr(from, end - from);
        }
        if (window.size() > keep) window.erase(0, window.size() - keep);
    }
    if (in.bad()) throw PublishError("cannot read " + platform::utf8_path(file));
    return std::nullopt;
}

}  // namespace vel::publish
