#include "update/installed.hpp"

#include <cstddef>
#include <vector>

#include "core/config/constants.hpp"
#include "core/files/whole_file.hpp"
#include "core/paths/paths.hpp"
#include "platform/platform.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view HEADER = "vel-installed 1";

void append_line(std::string& out, std::string_view path, const DigestBytes& sha256) {
    const auto hex = digest_hex(sha256);
    out.append(hex.data(), hex.size());
    out += ' ';
    out += path;
    out += '\n';
}

// One line of a file: its digest and its path in normal form, as append_line wrote them.
bool read_line(std::string_view line,
               const std::function<void(std::string_view, const DigestBytes&)>& each) {
    if (line.size() < 66 || line[64] != ' ') return false;
    const auto digest = lower_hex_digest(line.substr(0, 64));
    const std::string_view path = line.substr(65);
    const auto normal = safe_relpath(path);
    if (!digest || !normal || *normal != path) return false;
    each(path, *digest);
    return true;
}

}  // namespace

bool read_installed(const fs::path& game_dir,
                    const std::function<void(std::string_view, const DigestBytes&)>& each) {
    const fs::path file = game_dir / std::string(INSTALLED_NAME);
    // The record is the launcher's own file: a link in its place is someone else's.
    if (platform::is_link(file)) return false;
    platform::ReadFile in = platform::open_read(file);
    if (!in.is_open()) return false;
    // Read piece by piece: the record of a million files is some 100 MB.
    std::vector<char> piece(CHUNK);
    std::string rest;
    bool header = false;
    for (;;) {
        const std::ptrdiff_t n = in.read(piece.data(), piece.size());
        if (n < 0) return false;
        if (n == 0) break;
        rest.append(piece.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = rest.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string_view line = std::string_view(rest).substr(start, end - start);
            if (!header) {
                if (line != HEADER) return false;
                header = true;
            } else if (!read_line(line, each)) {
                return false;
            }
        }
        rest.erase(0, start);
    }
    // A last line without its line break is a record cut short.
    return header && rest.empty();
}

std::optional<std::string> store_installed(const fs::path& game_dir, const Manifest& manifest,
                                           std::span<const InstalledFile> also) {
    const ManifestFiles& files = manifest.files();
    std::size_t next = 0;       // the next element of `files`
    std::size_t next_also = 0;  // then the next of `also`
    bool header = true;
    return write_whole_file(game_dir / std::string(INSTALLED_NAME), [&](std::string& piece) {
        if (header) {
            piece += HEADER;
            piece += '\n';
            header = false;
        }
        for (; next < files.size() && piece.size() < CHUNK; ++next) {
            if (files.accepted(next))
                append_line(piece, *files.path(next), files.sha256_bytes(next));
        }
        for (; next == files.size() && next_also < also.size() && piece.size() < CHUNK; ++next_also)
            append_line(piece, also[next_also].path, also[next_also].sha256);
        return next < files.size() || next_also < also.size();
    });
}

}  // namespace vel
