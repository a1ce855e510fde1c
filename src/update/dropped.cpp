#include "update/dropped.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "core/files/inside_folder.hpp"
#include "core/paths/path_set.hpp"
#include "core/paths/paths.hpp"
#include "update/listed_names.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

// How a dropped file stands.
enum class Holds { Gone, Same, Other };

// Whether the file at `rel` still holds `sha256`. A link in its place or on its way holds
// nothing of the launcher's: it is never read or deleted through. `seen`: the size and time at
// which the file was last found to hold it, trusted when they are unchanged.
Holds holds_digest(const fs::path& root, const std::string& rel, const DigestBytes& sha256,
                   const HashCache& cache, const CancelFlag* cancel, platform::FileStat& st,
                   const platform::FileStat* seen) {
    const auto full = resolve_in(root, platform::path_from_utf8(rel));
    if (!full || link_on_way(root, rel) || platform::is_link(*full)) return Holds::Other;
    const auto found = platform::stat_regular(*full);
    // Nothing there (or a folder): nothing to remove or keep.
    if (!found) return Holds::Gone;
    st = *found;
    if (seen && seen->size == st.size && seen->mtime_ns == st.mtime_ns) return Holds::Same;
    if (const auto same = cache.matches(rel, st.size, st.mtime_ns, sha256))
        return *same ? Holds::Same : Holds::Other;
    platform::ReadFile file = platform::open_read(*full);
    if (!file.is_open()) return Holds::Other;
    try {
        return sha256_read(file, st.size, cancel) == digest_hex(sha256) ? Holds::Same
                                                                        : Holds::Other;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return Holds::Other;  // unreadable: left alone
    }
}

fs::path absolute_root(const fs::path& game_dir) {
    std::error_code ec;
    fs::path root = fs::absolute(game_dir, ec);
    return ec ? game_dir : root;
}

}  // namespace

std::optional<InstalledSurvey> survey_installed(const Manifest& manifest, const fs::path& game_dir,
                                                HashCache& cache, const CancelFlag* cancel) {
    InstalledSurvey survey;
    const ManifestFiles& files = manifest.files();
    // The record is written in manifest order: as long as it follows the accepted elements one
    // for one, each of its files is listed, and no set of the listed paths is needed.
    std::size_t next = 0;
    const auto skip_refused = [&] {
        while (next < files.size() && !files.accepted(next)) ++next;
    };
    bool following = true;
    std::optional<PathSet> listed;
    std::vector<InstalledFile> candidates;
    const bool read = read_installed(game_dir, [&](std::string_view path, const DigestBytes& sha) {
        if (following) {
            skip_refused();
            if (next < files.size() && *files.path(next) == path &&
                files.sha256_bytes(next) == sha) {
                ++next;
                return;
            }
            following = false;
        }
        if (!listed) listed = listed_names(manifest);
        if (!is_listed_name(*listed, path)) candidates.push_back({std::string(path), sha});
    });
    if (!read) return survey;
    if (following) {
        skip_refused();
        survey.current = next == files.size();
        return survey;
    }
    const fs::path root = absolute_root(game_dir);
    for (InstalledFile& file : candidates) {
        platform::FileStat st;
        Holds holds = Holds::Other;
        try {
            holds = holds_digest(root, file.path, file.sha256, cache, cancel, st, nullptr);
        } catch (const Cancelled&) {
            return std::nullopt;
        }
        if (cancelled(cancel)) return std::nullopt;
        if (holds == Holds::Gone) continue;
        survey.dropped.push_back({std::move(file.path), file.sha256, holds == Holds::Same, st});
    }
    return survey;
}

bool any_removable(const InstalledSurvey& survey) {
    return std::any_of(survey.dropped.begin(), survey.dropped.end(),
                       [](const DroppedFile& file) { return file.unchanged; });
}

DroppedOutcome remove_dropped(const std::vector<DroppedFile>& dropped, const fs::path& game_dir,
                              HashCache& cache, const LogSink& log) {
    DroppedOutcome outcome;
    if (dropped.empty()) return outcome;
    emit(log,
         "\n  " + std::to_string(dropped.size()) +
             " berkas dari versi sebelumnya tidak terdaftar lagi:",
         MUTED);
    const fs::path root = absolute_root(game_dir);
    for (const DroppedFile& file : dropped) {
        // Looked at again: the player may have changed it since the check.
        platform::FileStat st;
        const Holds holds = file.unchanged ? holds_digest(root, file.path, file.sha256, cache,
                                                          nullptr, st, &file.seen)
                                           : Holds::Other;
        if (holds == Holds::Gone) continue;
        if (holds == Holds::Other) {
            emit(log, "  ! " + file.path + " dibiarkan: sudah diubah sejak dipasang", WARNING);
            continue;
        }
        const auto full = resolve_in(root, platform::path_from_utf8(file.path));
        if (!full) continue;
        if (auto error = delete_inside(root, file.path, *full)) {
            emit(log, "  ! gagal menghapus " + file.path + ": " + *error, WARNING);
            outcome.left.push_back({file.path, file.sha256});
            continue;
        }
        // The folders only this file kept (an old version's own subfolder) go with it.
        remove_emptied_folders(root, file.path);
        cache.drop(file.path);
        outcome.gone.insert(file.path);
        ++outcome.removed;
        emit(log, "  − " + file.path, MUTED);
    }
    return outcome;
}

}  // namespace vel
