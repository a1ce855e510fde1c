#include "update/plan.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/constants.hpp"
#include "core/ordered_run.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/portable_names.hpp"
#include "core/protect.hpp"
#include "core/sha256.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

bool ends_with_part(std::string_view name) {
    constexpr std::string_view suffix = ".part";
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// How a local file is matched with the listed paths: on a file system that ignores case,
// "Data/A.bin" on disk is the listed "data/a.bin", not an unlisted file.
std::string listed_key(const std::string& rel) {
    if constexpr (platform::NAMES_IGNORE_CASE) return file_name_key(rel);
    return rel;
}

// Top-down: a folder's own files in listing order, then each subfolder in turn. Links to
// folders are neither listed nor followed; a folder that cannot be listed is passed over.
void walk_extra(const fs::path& folder, const std::string& prefix,
                const std::unordered_set<std::string>& listed, std::vector<std::string>& extra) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<std::pair<fs::path, std::string>> subfolders;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::string name = platform::utf8_path(entry.path().filename());
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        std::error_code kind_ec;
        if (entry.is_directory(kind_ec)) {
            // The slide image cache refills itself on every slides load: deleting it as
            // unlisted would make every check offer an update for ever.
            const bool slide_cache = prefix.empty() && name == SLIDE_DIR;
            if (!entry.is_symlink(kind_ec) && !slide_cache)
                subfolders.emplace_back(entry.path(), std::move(rel));
            continue;
        }
        if (listed.count(listed_key(rel)) || is_protected_name(name) || ends_with_part(name))
            continue;
        extra.push_back(std::move(rel));
    }
    for (const auto& [path, rel] : subfolders) walk_extra(path, rel, listed, extra);
}

}  // namespace

std::string_view verdict_word(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ditolak:
            return "ditolak";
        case Verdict::Hilang:
            return "hilang";
        case Verdict::Beda:
            return "beda";
        case Verdict::Sama:
            return "sama";
    }
    return "";
}

unsigned default_workers() {
    unsigned processors = platform::processor_count();
    if (processors == 0) processors = 4;
    return std::min(8u, processors);
}

namespace {

// The game folder as planning resolves every listed file in it: made absolute once, and when
// it is already in normal form, its UTF-8 text for joining plain listed paths without
// building a path object per file.
struct PlanRoot {
    fs::path path;
    std::optional<std::string> text;

    explicit PlanRoot(const fs::path& game_dir) {
        // resolve_in would otherwise ask for the working folder per entry.
        std::error_code ec;
        path = fs::absolute(game_dir, ec);
        if (ec) path = game_dir;
        if (is_normal_root(path)) text = platform::utf8_path(path) + "/";
    }
};

// The accepted elements of `files` in manifest order; `skipped` counts the refused ones. A big
// manifest is read on the planning threads too: each element costs a path normalisation.
std::vector<FileEntry> accepted_entries(const Json& manifest, unsigned workers,
                                        std::int64_t& skipped) {
    std::vector<FileEntry> entries;
    const Json* files = member(manifest, "files");
    if (!files || !files->is_array() || files->empty()) return entries;
    const auto& elements = files->get_ref<const Json::array_t&>();
    entries.reserve(elements.size());
    constexpr std::size_t PER_ITEM = 256;  // elements per work item
    const std::size_t items = (elements.size() + PER_ITEM - 1) / PER_ITEM;
    using Accepted = std::vector<std::optional<FileEntry>>;
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(workers, items));
    OrderedRun<Accepted> run(items, threads, [&](std::size_t i) {
        Accepted out;
        const std::size_t end = std::min(elements.size(), (i + 1) * PER_ITEM);
        out.reserve(end - i * PER_ITEM);
        for (std::size_t k = i * PER_ITEM; k < end; ++k)
            out.push_back(accept_file_item(elements[k]));
        return out;
    });
    for (std::size_t i = 0; i < items; ++i) {
        for (auto& entry : run.take(i)) {
            if (entry) {
                entries.push_back(std::move(*entry));
            } else {
                ++skipped;
            }
        }
    }
    // Paths that differ only in letter case name one file on Windows, where players are: the
    // first spelling is kept and later ones are refused, on every platform alike. Exact
    // repetitions are left as they are.
    std::unordered_map<std::string, std::size_t> first_spelling;
    first_spelling.reserve(entries.size());
    std::vector<bool> refused(entries.size(), false);
    bool any_refused = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto [it, fresh] = first_spelling.try_emplace(file_name_key(entries[i].path), i);
        if (!fresh && entries[it->second].path != entries[i].path) {
            refused[i] = true;
            any_refused = true;
            ++skipped;
        }
    }
    if (!any_refused) return entries;
    std::vector<FileEntry> kept;
    kept.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!refused[i]) kept.push_back(std::move(entries[i]));
    }
    return kept;
}

Verdict examine_in(const FileEntry& entry, const PlanRoot& root, HashCache& cache, bool full,
                   const CancelFlag* cancel) {
    std::optional<platform::FileStat> st;
    std::optional<fs::path> target;  // built only when needed
    std::string joined;
    if (root.text && is_plain_relpath(entry.path)) {
        // resolve_in's own fast case, by text: the join lies inside the folder.
        joined = *root.text + entry.path;
        st = platform::stat_regular_utf8(joined);
    } else {
        target = resolve_in(root.path, platform::path_from_utf8(entry.path));
        if (!target) return Verdict::Ditolak;
        st = platform::stat_regular(*target);
    }
    // Nothing there, a folder, or a size and time that cannot be read.
    if (!st) return Verdict::Hilang;

    if (entry.size && (*entry.size < 0 || static_cast<std::uint64_t>(*entry.size) != st->size)) {
        cache.drop(entry.path);
        return Verdict::Beda;
    }

    std::optional<std::string> digest;
    if (!full) digest = cache.get(entry.path, st->size, st->mtime_ns);
    if (!digest) {
        try {
            digest = sha256_file(target ? *target : platform::path_from_utf8(joined), cancel);
        } catch (const std::exception&) {
            // Unreadable; or cancelled, and then planning returns nothing and nobody reads it.
            return Verdict::Hilang;
        }
        cache.put(entry.path, st->size, st->mtime_ns, *digest);
    }
    return *digest == entry.sha256 ? Verdict::Sama : Verdict::Beda;
}

}  // namespace

Verdict examine(const FileEntry& entry, const fs::path& game_dir, HashCache& cache, bool full) {
    return examine_in(entry, PlanRoot(game_dir), cache, full, nullptr);
}

std::optional<PlanRecord> plan_update(const Json& manifest, const fs::path& game_dir,
                                      HashCache& cache, const PlanOptions& options) {
    PlanRecord plan;
    const unsigned workers = options.workers ? options.workers : default_workers();
    std::vector<FileEntry> entries = accepted_entries(manifest, workers, plan.skipped);
    const std::size_t total = entries.size();
    plan.total = static_cast<std::int64_t>(total);

    if (plan.skipped > 0) {
        emit(options.log,
             "  " + std::to_string(plan.skipped) +
                 " entri manifest ditolak (path atau hash tidak sah).",
             WARNING);
    }
    emit(options.log,
         "  " + std::to_string(total) +
             (options.full ? " berkas terdaftar di manifest, verifikasi PENUH (cache diabaikan)…"
                           : " berkas terdaftar di manifest, memeriksa yang lokal…"),
         MUTED);

    const PlanRoot root(game_dir);

    if (total > 0) {
        const auto threads = static_cast<unsigned>(std::min<std::size_t>(workers, total));
        // Each examination also watches the flag while it hashes, so one big file cannot hold
        // a cancel back until its last piece.
        OrderedRun<Verdict> run(
            total, threads,
            [&entries, &root, &cache, full = options.full, cancel = options.cancel](std::size_t i) {
                return examine_in(entries[i], root, cache, full, cancel);
            });

        for (std::size_t i = 0; i < total; ++i) {
            Verdict verdict = run.take(i);
            const std::size_t done = i + 1;
            switch (verdict) {
                case Verdict::Sama:
                    ++plan.ok;
                    break;
                case Verdict::Hilang:
                case Verdict::Beda:
                    entries[i].reason = std::string(verdict_word(verdict));
                    plan.need.push_back(entries[i]);
                    break;
                case Verdict::Ditolak:
                    break;
            }
            if (options.progress && (done == 1 || done % 25 == 0 || done == total)) {
                options.progress(done, total);
            }
            if (cancelled(options.cancel)) {
                emit(options.log,
                     "  Dibatalkan setelah " + std::to_string(done) + " dari " +
                         std::to_string(total) + " berkas.",
                     WARNING);
                // Examinations not yet begun are dropped; running ones are awaited before
                // the threads are joined. The cache is not saved.
                run.abandon();
                run.join();
                return std::nullopt;
            }
        }
    }

    cache.save();

    if (options.delete_extra && total == 0) {
        // A manifest that lists nothing acceptable (broken, or hostile) would call the whole
        // folder unlisted.
        emit(options.log,
             "  Manifest tidak mendaftar satu pun berkas yang sah; berkas asing tidak dicari.",
             WARNING);
    } else if (options.delete_extra) {
        // Every path the manifest names counts as listed, whether or not its element was
        // accepted: a refused element must not get its file deleted.
        std::unordered_set<std::string> listed;
        for (const std::string& rel : listed_paths(manifest)) listed.insert(listed_key(rel));
        walk_extra(root.path, "", listed, plan.extra);
    }
    return plan;
}

}  // namespace vel
