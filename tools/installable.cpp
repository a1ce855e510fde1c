/*
 * Checks the relative paths that a publish would write into a manifest. name_refusal tests one
 * path against UTF-8, backslash, portable-name and safe_relpath rules and returns a one-line
 * reason, or nothing. case_twins finds paths whose spellings differ but share a file_name_key
 * within one folder. layout_collisions finds paths that land on, under or above the content
 * folder's own paths. Every finding is a "path: why" line, and names pass through shown so that a
 * control character cannot split a line.
 */
#include "installable.hpp"

#include <cstdio>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/paths/paths.hpp"
#include "core/paths/portable_names.hpp"
#include "core/text/utf8.hpp"

namespace vel::publish {

namespace {

// A name as the error shows it: control characters as \xNN, so that one finding stays one line.
std::string shown(std::string_view name) {
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Only bytes below 0x20 and 0x7F are escaped, as in "\x1F", which needs four characters
        // plus the terminator of hex[5]. Bytes of 0x80 and above pass unchanged, so UTF-8 names
        // stay readable.
        if (c < 0x20 || c == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

bool starts_below(std::string_view path, std::string_view folder) {
    // The character after the folder must be '/', so "data2" is not below "data", and a path equal
    // to the folder is not below it; "a/b" under "a" is true.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

}  // namespace

std::optional<std::string> name_refusal(std::string_view rel) {
    const std::string name = shown(rel);
    if (!is_valid_utf8(rel))
        return name + ": a name that is not UTF-8, which a manifest cannot hold";
    std::size_t start = 0;
    // Running while start <= size visits every segment, empty ones included. "a//b" yields "a",
    // "", "b", and a trailing slash yields a final empty segment. Empty segments skip the portable
    // check and are left to safe_relpath.
    while (start <= rel.size()) {
        std::size_t stop = rel.find('/', start);
        if (stop == std::string_view::npos) stop = rel.size();
        const std::string_view seg = rel.substr(start, stop - start);
        start = stop + 1;
        if (seg.find('\\') != std::string_view::npos)
            return name + ": a backslash in a name, which Windows takes for a folder separator";
        // The launcher's own rule, applied to every manifest path on every system.
        if (!seg.empty() && !is_portable_segment(seg))
            return name + ": a name Windows cannot hold (a device name such as CON or COM1, " +
                   "also with an extension; a trailing dot or blank; one of <>:\"|?*)";
    }
    // safe_relpath may refuse a path or return a different one; a path it would change is refused
    // too, because the launcher would install it somewhere other than where it sits on disk.
    const auto safe = safe_relpath(rel);
    if (!safe) return name + ": a name the launcher refuses (a control character in it)";
    if (*safe != rel) return name + ": a launcher would install it as " + shown(*safe);
    return std::nullopt;
}

std::vector<std::string> case_twins(const std::vector<std::string>& paths) {
    // The first spelling of each folder or file name key, by the key of its whole path up to
    // there; a path whose parent matched its spelling and whose own segment does not is a twin.
    std::unordered_map<std::string, std::string> first;
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& path : paths) {
        std::size_t stop = 0;
        // Each pass takes the next longer prefix: for "a/b", find('/', 1) gives "a", then npos
        // gives "a/b". Storing whole prefixes means names only clash when they sit in folders with
        // the same key.
        while (stop != std::string::npos) {
            stop = path.find('/', stop + 1);
            const std::string prefix = path.substr(0, stop);
            const auto [it, fresh] = first.try_emplace(file_name_key(prefix), prefix);
            // Example: "Data/x" then "data/y". The prefix "data" shares its key with the stored
            // "Data", so the pair is ("Data", "data"). The break keeps deeper segments of that
            // path from adding further pairs from the same clash.
            if (!fresh && it->second != prefix) {
                pairs.emplace(it->second, prefix);
                break;
            }
        }
    }
    std::vector<std::string> found;
    // The pair set reports each clash once, ordered by spelling, and names the later spelling
    // first.
    for (const auto& [a, b] : pairs)
        found.push_back(b + ": differs from " + a +
                        " only in letter case, in one folder (Windows holds one of them)");
    return found;
}

std::vector<std::string> layout_collisions(const std::vector<std::string>& paths,
                                           const std::vector<OwnPath>& own) {
    std::vector<std::pair<std::string, const OwnPath*>> keys;
    for (const auto& o : own) keys.emplace_back(file_name_key(o.path), &o);
    std::vector<std::string> found;
    for (const auto& path : paths) {
        const std::string key = file_name_key(path);
        // Each path reports only the first own entry it hits. A path equal to or under an own
        // folder "lies in" it. Otherwise, equality or either path lying below the other "takes the
        // place": for an own file "k/f", the path "k" would need to be a folder.
        for (const auto& [own_key, o] : keys) {
            if (o->folder && (key == own_key || starts_below(key, own_key))) {
                found.push_back(path + ": lies in " + o->path +
                                "/, which the content folder keeps for its own files");
                break;
            }
            if (key == own_key || starts_below(key, own_key) || starts_below(own_key, key)) {
                found.push_back(path + ": takes the place of the content folder's own " + o->path);
                break;
            }
        }
    }
    return found;
}

}  // namespace vel::publish
