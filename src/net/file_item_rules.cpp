/*
 * Applies the acceptance rules for a manifest file entry and words each refusal for a log line.
 * judge_file_item checks one element's rules in a fixed order and stops at the first it fails.
 * path_refusal checks the same rules for a bare name. find_case_twins compares the whole list by
 * letter-case-folded keys. shown_path makes any written path fit to print.
 */
#include "net/file_item_rules.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/paths/paths.hpp"
#include "core/paths/portable_names.hpp"
#include "core/paths/protect.hpp"
#include "core/text/utf8.hpp"

namespace vel {

namespace {

// Counted in decoded code points, not bytes; an invalid byte counts as one.
constexpr std::size_t SHOWN_MAX_CODE_POINTS = 120;

// The text after the last '/', or all of it when there is none. It is used on paths that
// safe_relpath already accepted, so this is the file's own name.
std::string_view last_segment(std::string_view rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// A hash of file_name_key(path) that builds no key for a plain ASCII path (nearly every game
// path): the same value either way, so equal keys always meet in one group.
std::uint64_t name_key_hash(std::string_view path) {
    // The 64-bit FNV-1a offset basis and prime.
    constexpr std::uint64_t BASIS = 14695981039346656037ull;
    constexpr std::uint64_t PRIME = 1099511628211ull;
    std::uint64_t h = BASIS;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        // At the first byte of 0x80 or more, the partial hash is dropped and the path's whole
        // file_name_key is hashed from the start.
        if (c >= 0x80) {
            h = BASIS;
            for (const char k : file_name_key(path))
                h = (h ^ static_cast<unsigned char>(k)) * PRIME;
            return h;
        }
        // ASCII letters fold to upper case byte by byte, so "data/a.pak" and "DATA/A.PAK" hash
        // alike.
        const unsigned char upper = c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
        h = (h ^ upper) * PRIME;
    }
    return h;
}

// Characters that would drive a terminal or turn the text's direction around.
bool hidden_meaning(char32_t cp) {
    // C0 controls, DEL and C1 controls, the left-to-right and right-to-left marks, the embeddings
    // and overrides U+202A to U+202E, and the isolates U+2066 to U+2069.
    return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x200e && cp <= 0x200f) ||
           (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string refusal_text(FileRefusal why, std::string_view twin_of) {
    switch (why) {
        case FileRefusal::NotObject:
            return "bukan objek";
        case FileRefusal::NoPath:
            return "path tidak ada atau bukan teks";
        case FileRefusal::UnsafePath:
            return "path tidak aman";
        case FileRefusal::BadDigest:
            return "sha256 bukan 64 digit heksadesimal huruf kecil";
        case FileRefusal::ProtectedName:
            return "nama berkas milik launcher";
        case FileRefusal::CaseTwin:
            if (twin_of.empty()) return "hanya beda huruf besar/kecil dengan entri sebelumnya";
            return "hanya beda huruf besar/kecil dengan " + shown_path(twin_of);
    }
    return {};
}

FileItemJudgement judge_file_item(bool object, const Json* path, const Json* sha256) {
    FileItemJudgement out;
    if (!object) {
        out.refusal = FileRefusal::NotObject;
        return out;
    }
    if (!path || !path->is_string()) {
        out.refusal = FileRefusal::NoPath;
        return out;
    }
    // The normalised path stays in the result even when a later rule refuses the element.
    out.path = safe_relpath(*path);
    if (!out.path) {
        out.refusal = FileRefusal::UnsafePath;
        return out;
    }
    // Taken exactly as written: upper case or blanks refuse the element.
    if (sha256 && sha256->is_string())
        out.sha256 = lower_hex_digest(sha256->get_ref<const std::string&>());
    if (!out.sha256) {
        out.refusal = FileRefusal::BadDigest;
        return out;
    }
    // This is the last rule. It sets the refusal but leaves path and sha256 filled in.
    if (is_protected_name(last_segment(*out.path))) out.refusal = FileRefusal::ProtectedName;
    return out;
}

std::optional<FileRefusal> path_refusal(std::string_view path) {
    const auto rel = safe_relpath(path);
    if (!rel) return FileRefusal::UnsafePath;
    if (is_protected_name(last_segment(*rel))) return FileRefusal::ProtectedName;
    return std::nullopt;
}

std::vector<CaseTwin> find_case_twins(std::size_t count,
                                      const std::function<std::string_view(std::size_t)>& path) {
    // Sorted hashes of the keys find the candidates without holding a key per path.
    std::vector<std::pair<std::uint64_t, std::size_t>> hashes;  // key hash, position
    hashes.reserve(count);
    for (std::size_t k = 0; k < count; ++k) hashes.emplace_back(name_key_hash(path(k)), k);
    // Pairs sort by hash, then by position, so equal hashes sit together and, within a group, in
    // listing order.
    std::sort(hashes.begin(), hashes.end());
    std::vector<CaseTwin> twins;
    std::vector<bool> twin(count, false);
    for (std::size_t g = 0; g < hashes.size();) {
        std::size_t end = g + 1;
        while (end < hashes.size() && hashes[end].first == hashes[g].first) ++end;
        // Within a group, in listing order: the first spelling of each key stays.
        for (std::size_t k = g + 1; k < end; ++k) {
            const std::string_view later = path(hashes[k].second);
            // A key is built only for members of a group with a shared hash. An equal hash alone
            // proves nothing.
            const std::string key = file_name_key(later);
            for (std::size_t first = g; first < k; ++first) {
                const std::size_t at = hashes[first].second;
                // Entries already marked as twins are skipped, so each later spelling is tied to
                // the first spelling of its name. For example, with "a/X", "A/x", "a/X", index 1
                // becomes a twin of 0, while index 2 meets 0 with the same text and is not a twin.
                if (twin[at]) continue;
                const std::string_view earlier = path(at);
                if (file_name_key(earlier) != key) continue;  // another key, same hash
                if (earlier != later) {
                    twin[hashes[k].second] = true;
                    twins.push_back({hashes[k].second, at});
                }
                break;  // found its first spelling (an exact repetition stays)
            }
        }
        g = end;
    }
    // Twins come out grouped by hash, so this sort restores listing order.
    std::sort(twins.begin(), twins.end(),
              [](const CaseTwin& a, const CaseTwin& b) { return a.later < b.later; });
    return twins;
}

std::string shown_path(std::string_view written) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t pos = 0; pos < written.size();) {
        // The check comes before decoding the next code point, so a text of exactly 120 code
        // points ends without "…".
        if (shown == SHOWN_MAX_CODE_POINTS) {
            out += "…";
            break;
        }
        char32_t cp = 0;
        std::size_t len = decode_utf8(written, pos, cp);
        const bool invalid = len == 0;
        // An undecodable byte is escaped alone, and decoding resumes at the next byte.
        if (invalid) len = 1;
        if (invalid || hidden_meaning(cp)) {
            for (std::size_t i = pos; i < pos + len; ++i) {
                char buf[4];
                // Four bytes hold "%XX" and its terminating NUL.
                std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(written[i]));
                out += buf;
            }
        } else {
            out.append(written.substr(pos, len));
        }
        pos += len;
        ++shown;
    }
    return out;
}

}  // namespace vel
