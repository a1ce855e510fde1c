#include "update/plan.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/protect.hpp"
#include "core/sha256.hpp"
#include "core/worker_pool.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

bool ends_with_part(std::string_view name) {
    constexpr std::string_view suffix = ".part";
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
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
            if (!entry.is_symlink(kind_ec)) subfolders.emplace_back(entry.path(), std::move(rel));
            continue;
        }
        if (listed.count(rel) || is_protected_name(name) || ends_with_part(name)) continue;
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

Verdict examine(const FileEntry& entry, const fs::path& game_dir, HashCache& cache, bool full) {
    std::optional<fs::path> target = resolve_in(game_dir, platform::path_from_utf8(entry.path));
    if (!target) return Verdict::Ditolak;

    // Nothing there, a folder, or a size and time that cannot be read.
    std::optional<platform::FileStat> st = platform::stat_regular(*target);
    if (!st) return Verdict::Hilang;

    if (entry.size && (*entry.size < 0 || static_cast<std::uint64_t>(*entry.size) != st->size)) {
        cache.drop(entry.path);
        return Verdict::Beda;
    }

    std::optional<std::string> digest;
    if (!full) digest = cache.get(entry.path, st->size, st->mtime_ns);
    if (!digest) {
        try {
            digest = sha256_file(*target);
        } catch (const std::exception&) {
            return Verdict::Hilang;
        }
        cache.put(entry.path, st->size, st->mtime_ns, *digest);
    }
    return *digest == entry.sha256 ? Verdict::Sama : Verdict::Beda;
}

std::optional<PlanRecord> plan_update(const Json& manifest, const fs::path& game_dir,
                                      HashCache& cache, const PlanOptions& options) {
    PlanRecord plan;
    std::vector<FileEntry> entries;
    if (const Json* files = member(manifest, "files"); files && files->is_array()) {
        entries.reserve(files->size());
        for (const Json& element : *files) {
            if (std::optional<FileEntry> entry = accept_file_item(element)) {
                entries.push_back(std::move(*entry));
            } else {
                ++plan.skipped;
            }
        }
    }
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

    // Made absolute once: resolve_in would otherwise ask for the working folder per entry.
    std::error_code abs_ec;
    fs::path root = fs::absolute(game_dir, abs_ec);
    if (abs_ec) root = game_dir;

    if (total > 0) {
        unsigned workers = options.workers ? options.workers : default_workers();
        workers = static_cast<unsigned>(std::min<std::size_t>(workers, total));
        WorkerPool<Verdict> pool(workers);
        for (std::size_t i = 0; i < total; ++i) {
            pool.submit([&entries, &root, &cache, full = options.full, i] {
                return examine(entries[i], root, cache, full);
            });
        }

        for (std::size_t i = 0; i < total; ++i) {
            Verdict verdict = pool.take(i);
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
                // the pool's threads are joined. The cache is not saved.
                pool.abandon();
                pool.wait_idle();
                return std::nullopt;
            }
        }
    }

    cache.save();

    if (options.delete_extra) {
        std::unordered_set<std::string> listed;
        listed.reserve(total);
        for (const FileEntry& entry : entries) listed.insert(entry.path);
        walk_extra(root, "", listed, plan.extra);
    }
    return plan;
}

}  // namespace vel
