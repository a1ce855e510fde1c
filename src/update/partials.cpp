#include "update/partials.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "core/paths/path_set.hpp"
#include "core/paths/paths.hpp"
#include "core/paths/protect.hpp"
#include "platform/platform.hpp"
#include "update/bundles.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DIGEST_PART = RESUMABLE_DIGEST_CHARS;
constexpr std::string_view PART = ".part";
constexpr std::string_view TAG = ".part.tag";

bool is_hex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "<stem>.<16 hex>.part" or the same + ".tag": the stem, or nothing for any other name.
std::optional<std::string_view> resumable_stem(std::string_view name) {
    if (name.ends_with(TAG)) {
        name.remove_suffix(TAG.size());
    } else if (name.ends_with(PART)) {
        name.remove_suffix(PART.size());
    } else {
        return std::nullopt;
    }
    if (name.size() < DIGEST_PART + 2) return std::nullopt;
    const std::string_view digest = name.substr(name.size() - DIGEST_PART);
    if (name[name.size() - DIGEST_PART - 1] != '.' || !is_hex(digest)) return std::nullopt;
    return name.substr(0, name.size() - DIGEST_PART - 1);
}

// The launcher's own new build on its way ("<launcher>.new.<16 hex>.part"), beside the
// launcher: its self-update continues or removes it, not the game's update.
bool is_launcher_partial(std::string_view stem) {
    constexpr std::string_view NEW = ".new";
    return stem.ends_with(NEW) && is_protected_name(stem.substr(0, stem.size() - NEW.size()));
}

// A temporary that only a run killed midway leaves: a bundle member's "<path>.part" of its
// extraction, a bundle's copy "<bundle>.dl" or that copy's own "<bundle>.dl.part" (numbered
// like every temporary name). Nothing
// continues them, and a later run that fetches those files singly never reuses the names.
bool is_left_by_a_killed_run(const std::string& rel, const PathSet& listed,
                             const BundleIndex& bundles, const TempNames& temp) {
    // A bundle's copy on its way when it was not resumable: "<bundle>.dl" + ".part".
    if (rel.ends_with(".dl.part")) {
        const std::string copy = rel.substr(0, rel.size() - PART.size());
        if (temp.beside(copy, PART) == rel && is_left_by_a_killed_run(copy, listed, bundles, temp))
            return true;
    }
    for (const std::string_view suffix : {PART, std::string_view(".dl")}) {
        if (!rel.ends_with(suffix)) continue;
        std::string_view stem(rel);
        stem.remove_suffix(suffix.size());
        // "<path>.<n><suffix>" when the manifest lists "<path><suffix>".
        if (const auto dot = stem.rfind('.');
            dot != std::string_view::npos && dot + 1 < stem.size() &&
            stem.find_first_not_of("0123456789", dot + 1) == std::string_view::npos) {
            const std::string_view shorter = stem.substr(0, dot);
            if (temp.beside(shorter, suffix) == rel &&
                (suffix == PART ? listed.contains(shorter)
                                : bundles.count(std::string(shorter)) > 0))
                return true;
        }
        if (temp.beside(stem, suffix) != rel) continue;
        return suffix == PART ? listed.contains(stem) : bundles.count(std::string(stem)) > 0;
    }
    return false;
}

// Anything at all (a link too) at the partial file's name of validator `tag`.
bool partial_beside(const fs::path& tag) {
    fs::path part = tag;
    part.replace_extension();
    std::error_code ec;  // set for a missing name too; any other failure counts as present
    return fs::symlink_status(part, ec).type() != fs::file_type::not_found;
}

}  // namespace

void remove_stale_partials(const fs::path& game_dir, const Manifest& manifest,
                           const TempNames& temp) {
    std::unordered_set<std::string> wanted;
    auto want = [&](const std::string& part) {
        wanted.insert(part);
        wanted.insert(part + ".tag");
    };
    const ManifestFiles& files = manifest.files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files.accepted(i)) continue;
        const auto digest = files.sha256(i);
        want(temp.beside(*files.path(i), resumable_suffix({digest.data(), digest.size()})));
    }
    const BundleIndex bundles = bundle_index(manifest);
    for (const auto& [path, bundle] : bundles)
        want(temp.beside(temp.beside(path, ".dl"), resumable_suffix(bundle.sha256)));
    const PathSet listed = listed_paths(manifest);

    std::error_code ec;
    fs::recursive_directory_iterator it(game_dir, fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string name = platform::utf8_path(p.filename());
        const auto stem = resumable_stem(name);
        if (stem && it.depth() == 0 && is_launcher_partial(*stem)) continue;
        if (!stem && !name.ends_with(PART) && !name.ends_with(".dl")) continue;
        std::error_code kind_ec;
        if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) continue;
        std::string rel = platform::utf8_path(p.lexically_relative(game_dir));
        // Listed paths are written with "/" whatever the system's separator.
        if (fs::path::preferred_separator != '/')
            std::replace(rel.begin(), rel.end(), static_cast<char>(fs::path::preferred_separator),
                         '/');
        if (listed.contains(rel)) continue;
        // A validator whose partial file is gone continues nothing: a run killed between
        // installing a file and removing its validator leaves one.
        if (wanted.count(rel) && !(name.ends_with(TAG) && !partial_beside(p))) continue;
        if (!stem && !is_left_by_a_killed_run(rel, listed, bundles, temp)) continue;
        _quiet_remove(p);
    }
}

}  // namespace vel
