#include "core/paths/paths.hpp"

#include <system_error>
#include <vector>

#include "core/paths/portable_names.hpp"
#include "core/text/utf8.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

// C0 (NUL included), DEL and C1 (U+0080..U+009F, "\xC2\x80".."\xC2\x9F" in UTF-8): in a file
// name they serve no game, and printed they can drive the terminal.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> safe_relpath(const Json& path) {
    if (!path.is_string()) return std::nullopt;
    return safe_relpath(std::string_view(path.get_ref<const std::string&>()));
}

namespace {

// A segment (neither empty nor ".") that refuses the whole path. The one place for these
// rules: the normal-form shortcut below obeys them too.
bool refuses_path(std::string_view seg) {
    // ".." refuses the whole path even where the result would stay inside.
    if (seg == "..") return true;
    // A name Windows cannot hold (a device, a trailing dot, ":" and the like) is refused
    // everywhere, so that a manifest means the same on every platform.
    if (!is_portable_segment(seg)) return true;
    return has_control_character(seg);
}

// True when `path` already is in the normal form that safe_relpath gives: printable ASCII
// without blanks or backslashes, ordinary segments, no drive letter. Manifests list such paths
// by the million; they need no copy taken apart and put together again.
bool already_normal(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return false;  // a drive letter, or a ":" segment
    std::size_t seg_start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string_view seg = path.substr(seg_start, i - seg_start);
            if (seg.empty() || seg == "." || refuses_path(seg)) return false;
            seg_start = i + 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(path[i]);
        if (c <= 0x20 || c >= 0x7F || c == '\\') return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> safe_relpath(std::string_view path) {
    if (path.empty()) return std::nullopt;
    if (already_normal(path)) return std::string(path);

    // Trimming first is the same: no white space character contains the byte of a backslash.
    std::string text = trim_unicode_ws(path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }

    if (text.empty() || text.front() == '/') return std::nullopt;
    const auto ascii_letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    if (text.size() >= 2 && ascii_letter(text[0]) && text[1] == ':') return std::nullopt;

    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find('/', start);
        if (stop == std::string::npos) stop = text.size();
        const std::string_view seg(text.data() + start, stop - start);
        start = stop + 1;

        if (seg.empty() || seg == ".") continue;
        if (refuses_path(seg)) return std::nullopt;

        if (!out.empty()) out += '/';
        out.append(seg);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

fs::path normal_absolute(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.empty() ? fs::current_path(ec) : fs::absolute(p, ec);
    if (ec) abs = p;  // no working folder to resolve against: the path as given
    abs = abs.lexically_normal();
    if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
    return abs;
}

namespace {

// True when `text` is a chain of ordinary segments: no empty, "." or ".." segment, no leading
// or trailing separator. Joining such paths needs no normalisation.
template <class Text>
bool plain_segments(const Text& text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t stop = start;
        while (stop < text.size() && text[stop] != '/' &&
               text[stop] != fs::path::preferred_separator)
            ++stop;
        const std::size_t len = stop - start;
        if (len == 0) return false;
        if (text[start] == '.' && (len == 1 || (len == 2 && text[start + 1] == '.'))) return false;
        if (stop == text.size()) return true;
        start = stop + 1;
    }
}

}  // namespace

bool is_normal_root(const fs::path& root) {
    if (!root.is_absolute()) return false;
    const auto& root_text = root.native();
    const auto body_start = root.root_path().native().size();
    if (body_start >= root_text.size()) return false;  // a file system root: take the slow road
    return plain_segments(root_text.substr(body_start));
}

bool is_plain_relpath(std::string_view rel) {
    return plain_segments(rel);
}

std::optional<fs::path> resolve_in(const fs::path& root, const fs::path& rel) {
    // Planning resolves every listed file; the textual checks below are far cheaper than two
    // lexical normalisations, and their result lies inside root by construction.
    if (!rel.has_root_path() && plain_segments(rel.native()) && is_normal_root(root))
        return root / rel;

    const fs::path root_abs = normal_absolute(root);
    // An absolute rel replaces root here, and then has to prove it lies inside root.
    const fs::path full = normal_absolute(root_abs / rel);

    const auto& root_text = root_abs.native();
    const auto& full_text = full.native();
    if (full_text == root_text) return full;

    // The separator keeps a sibling such as "game2" outside a root named "game". A root that
    // already ends in a separator (a drive or file system root) serves as the prefix itself.
    auto prefix = root_text;
    if (prefix.empty() || prefix.back() != fs::path::preferred_separator)
        prefix += fs::path::preferred_separator;
    if (full_text.size() > prefix.size() && full_text.compare(0, prefix.size(), prefix) == 0)
        return full;
    return std::nullopt;
}

void _quiet_remove(const fs::path& p) noexcept {
    try {
        std::error_code ec;
        // Only files: an empty folder under the same name must survive.
        const auto st = fs::symlink_status(p, ec);
        if (ec || fs::is_directory(st)) return;
        fs::remove(p, ec);
    } catch (...) {
    }
}

}  // namespace vel
