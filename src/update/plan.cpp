#include "update/plan.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "core/config/constants.hpp"
#include "core/hashing/sha256.hpp"
#include "core/hashing/sha256_many.hpp"
#include "core/paths/path_set.hpp"
#include "core/paths/paths.hpp"
#include "core/paths/portable_names.hpp"
#include "core/paths/protect.hpp"
#include "core/run/ordered_run.hpp"
#include "net/file_item_rules.hpp"
#include "platform/platform.hpp"
#include "update/installed.hpp"
#include "update/listed_names.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

// Refused elements named one by one after their count; the rest only counted.
constexpr std::size_t REFUSED_NAMED = 20;

// Partial files, and the validators that resumable ones keep beside them (".part.tag"), are
// the launcher's own work in progress, never unlisted files.
bool ends_with_part(std::string_view name) {
    return name.ends_with(".part") || name.ends_with(".part.tag");
}

// Top-down: a folder's own files in listing order, then each subfolder in turn. Links to
// folders are neither listed nor followed; a folder that cannot be listed is passed over.
void walk_extra(const fs::path& folder, const std::string& prefix, const PathSet& listed,
                std::vector<std::string>& extra) {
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
        if (is_listed_name(listed, rel) || is_protected_name(name) || ends_with_part(name))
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

bool needs_apply(const PlanRecord& plan) {
    return !plan.need.empty() || !plan.extra.empty() || any_removable(plan.installed);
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

// A refused element of `files`: where it stands, and why.
struct Refused {
    std::uint32_t index = 0;
    FileRefusal why = FileRefusal::NotObject;
    std::uint32_t twin_of = 0;  // CaseTwin: the element of its first spelling
};

// The indexes of the accepted elements of `files`, in manifest order; `refused` gets the others
// in manifest order. Letter-case twins of an earlier entry are refused too, so that one file on
// Windows is never two entries.
std::vector<std::uint32_t> accepted_items(const ManifestFiles& files,
                                          std::vector<Refused>& refused) {
    std::vector<std::uint32_t> accepted;
    accepted.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files.accepted(i)) {
            accepted.push_back(static_cast<std::uint32_t>(i));
        } else {
            refused.push_back({static_cast<std::uint32_t>(i), *files.refusal(i), 0});
        }
    }
    const std::vector<CaseTwin> twins =
        find_case_twins(accepted.size(), [&](std::size_t k) { return *files.path(accepted[k]); });
    if (twins.empty()) return accepted;
    std::vector<bool> twin(accepted.size(), false);
    for (const CaseTwin& t : twins) {
        twin[t.later] = true;
        refused.push_back({accepted[t.later], FileRefusal::CaseTwin, accepted[t.earlier]});
    }
    std::stable_sort(refused.begin(), refused.end(),
                     [](const Refused& a, const Refused& b) { return a.index < b.index; });
    std::vector<std::uint32_t> kept;
    kept.reserve(accepted.size());
    for (std::size_t k = 0; k < accepted.size(); ++k) {
        if (!twin[k]) kept.push_back(accepted[k]);
    }
    return kept;
}

// The line that names one refused element: its path as written (shown safely), or its place in
// `files` when it has no path, and the reason.
std::string refused_line(const ManifestFiles& files, const Refused& r) {
    const auto written = files.written_path(r.index);
    const std::string name =
        written ? shown_path(*written) : "entri ke-" + std::to_string(r.index + 1);
    const std::string twin_of =
        r.why == FileRefusal::CaseTwin ? std::string(*files.path(r.twin_of)) : std::string();
    return "    " + name + ": " + refusal_text(r.why, twin_of);
}

void log_refused(const LogSink& log, const ManifestFiles& files,
                 const std::vector<Refused>& refused) {
    if (refused.empty()) return;
    emit(log,
         "  " + std::to_string(refused.size()) +
             " entri manifest ditolak (path atau hash tidak sah).",
         WARNING);
    for (std::size_t i = 0; i < refused.size() && i < REFUSED_NAMED; ++i)
        emit(log, refused_line(files, refused[i]), WARNING);
    if (refused.size() > REFUSED_NAMED)
        emit(log, "    … dan " + std::to_string(refused.size() - REFUSED_NAMED) + " lagi", WARNING);
}

// What examination reads of an entry, as views: no copy per file.
struct EntryView {
    std::string_view path;
    const DigestBytes* sha256 = nullptr;  // nullptr: a digest no file has (not lower-case hex)
    std::optional<std::int64_t> size;
};

// Where an entry's file is: the text of its joined path (last segment at `name_at`) when the
// entry joins the folder as text, else its resolved path.
struct Located {
    bool by_text = false;
    std::string text;
    std::size_t name_at = 0;
    std::optional<fs::path> target;
};

// The steps before any reading: the verdict when they decide it; otherwise nothing, with the
// file found at `at` with size and time `st`, to be hashed. `folders`, when given, holds the
// folder of the calling thread's last file.
std::optional<Verdict> look(const EntryView& entry, const PlanRoot& root, HashCache& cache,
                            bool skip_lookups, platform::FolderStat* folders, Located& at,
                            platform::FileStat& st) {
    std::optional<platform::FileStat> found;
    at.by_text = root.text && is_plain_relpath(entry.path);
    if (at.by_text) {
        // resolve_in's own fast case, by text: the join lies inside the folder.
        at.text.assign(*root.text);
        at.text += entry.path;
        at.name_at = at.text.rfind('/') + 1;
        found = folders ? folders->stat_regular(at.text, at.name_at)
                        : platform::stat_regular_utf8(at.text);
    } else {
        at.target = resolve_in(root.path, platform::path_from_utf8(entry.path));
        if (!at.target) return Verdict::Ditolak;
        found = platform::stat_regular(*at.target);
    }
    // Nothing there, a folder, or a size and time that cannot be read.
    if (!found) return Verdict::Hilang;
    st = *found;

    if (entry.size && (*entry.size < 0 || static_cast<std::uint64_t>(*entry.size) != st.size)) {
        cache.drop(entry.path);
        return Verdict::Beda;
    }
    if (!skip_lookups && entry.sha256) {
        if (const auto same = cache.matches(entry.path, st.size, st.mtime_ns, *entry.sha256))
            return *same ? Verdict::Sama : Verdict::Beda;
    }
    return std::nullopt;
}

using Digest = std::array<char, 64>;

// The file's digest, read piece by piece; nothing when it cannot be opened or read.
std::optional<Digest> read_digest(const Located& at, const platform::FileStat& st,
                                  const CancelFlag* cancel, platform::FolderStat* folders) {
    try {
        platform::ReadFile file = !at.by_text ? platform::open_read(*at.target)
                                  : folders
                                      ? folders->open_read(at.text, at.name_at)
                                      : platform::open_read(platform::path_from_utf8(at.text));
        if (!file.is_open()) return std::nullopt;
        return sha256_read(file, st.size, cancel);
    } catch (const std::exception&) {
        // Unreadable; or cancelled, and then planning returns nothing and nobody reads it.
        return std::nullopt;
    }
}

// The verdict on a file that was read: an unreadable one is "hilang".
Verdict judge(const EntryView& entry, const std::optional<Digest>& digest) {
    if (!digest) return Verdict::Hilang;
    return entry.sha256 && *digest == digest_hex(*entry.sha256) ? Verdict::Sama : Verdict::Beda;
}

// What the cache keeps of a file that was read: its digest with the size and time seen before
// the read, whether or not it matches.
HashCache::Record record_of(const EntryView& entry, const platform::FileStat& st,
                            const Digest& digest) {
    return {entry.path, st.size, st.mtime_ns, std::string_view(digest.data(), digest.size())};
}

// The last steps for one file.
Verdict settle(const EntryView& entry, const platform::FileStat& st,
               const std::optional<Digest>& digest, HashCache& cache) {
    if (digest) {
        const HashCache::Record record = record_of(entry, st, *digest);
        cache.put_all(std::span(&record, 1));
    }
    return judge(entry, digest);
}

Verdict examine_in(const EntryView& entry, const PlanRoot& root, HashCache& cache,
                   bool skip_lookups, const CancelFlag* cancel, platform::FolderStat* folders,
                   Located& at) {
    platform::FileStat st;
    if (const auto verdict = look(entry, root, cache, skip_lookups, folders, at, st))
        return *verdict;
    return settle(entry, st, read_digest(at, st, cancel, folders), cache);
}

// What every examining thread shares in one plan.
struct PlanJob {
    const ManifestFiles& files;
    const std::vector<std::uint32_t>& accepted;
    const PlanRoot& root;
    HashCache& cache;
    bool skip_lookups;  // the cache is not asked for digests
    const CancelFlag* cancel;
    bool batch_reads;
    const std::function<void(std::string_view)>& before_read;

    EntryView entry(std::size_t i) const {
        const std::uint32_t item = accepted[i];
        return {*files.path(item), &files.sha256_bytes(item), files.whole_size(item)};
    }
};

// The examinations of one pool thread. A small file that must be hashed is held back and read
// with others in one batch (FileBatch: one call into the system for the opens, reads and closes
// of many files), then hashed; everything else is examined at once. The thread's folder stays
// open from one file to the next (FolderStat).
class Examiner final : public OrderedRun<Verdict>::Worker {
  public:
    explicit Examiner(const PlanJob& job) : job_(job) {}

    std::optional<Verdict> start(std::size_t i, OrderedRun<Verdict>::Finish& finish) override {
        const EntryView entry = job_.entry(i);
        platform::FileStat st;
        if (const auto verdict =
                look(entry, job_.root, job_.cache, job_.skip_lookups, &folders_, at_, st))
            return verdict;
        if (job_.before_read) job_.before_read(entry.path);
        // One byte past the size just seen, so that the read sees the end (as read_digest's).
        const std::uint64_t want = st.size + 1;
        if (!at_.by_text || want > platform::FileBatch::MAX_READ || !batching())
            return settle(entry, st, read_digest(at_, st, job_.cancel, &folders_), job_.cache);
        if (!batch_.fits(want)) flush(finish);
        Held& held = held_[batch_.size()];
        held.index = i;
        held.entry = entry;
        held.st = st;
        held.at.by_text = true;
        held.at.text.assign(at_.text);
        held.at.name_at = at_.name_at;
        batch_.add(held.at.text, held.at.name_at, want);
        // A cancel is answered by the caller after the next result: a held batch would keep
        // it waiting.
        if (batch_.size() == platform::FileBatch::MAX_FILES || cancelled(job_.cancel))
            flush(finish);
        return std::nullopt;
    }

    void drain(OrderedRun<Verdict>::Finish& finish) override { flush(finish); }

  private:
    struct Held {
        std::size_t index = 0;
        EntryView entry;
        platform::FileStat st;
        Located at;
    };

    bool batching() { return job_.batch_reads && batch_.ready(); }

    void flush(OrderedRun<Verdict>::Finish& finish) {
        const std::size_t count = batch_.size();
        if (count == 0) return;
        batch_.run();
        struct Clear {
            platform::FileBatch& batch;
            ~Clear() { batch.clear(); }
        } clear{batch_};
        // The files read whole at the size seen are hashed together (side by side where the
        // processor can).
        std::array<std::string_view, platform::FileBatch::MAX_FILES> whole;
        std::array<std::size_t, platform::FileBatch::MAX_FILES> whole_of;
        std::array<Digest, platform::FileBatch::MAX_FILES> digests;
        std::size_t wholes = 0;
        std::array<std::optional<Digest>, platform::FileBatch::MAX_FILES> digest_of;
        for (std::size_t k = 0; k < count; ++k) {
            const Held& held = held_[k];
            const auto bytes = batch_.bytes(k);
            if (bytes && bytes->size() == held.st.size) {
                whole[wholes] = *bytes;
                whole_of[wholes++] = k;
            } else {
                // Gone, unreadable, or grown or shrunk since its size was seen: read the plain
                // way, which settles each of these as it always has.
                digest_of[k] = read_digest(held.at, held.st, job_.cancel, &folders_);
            }
        }
        try {
            sha256_many(std::span(whole.data(), wholes), std::span(digests.data(), wholes));
            for (std::size_t w = 0; w < wholes; ++w) digest_of[whole_of[w]] = digests[w];
        } catch (const std::exception&) {
        }
        std::array<HashCache::Record, platform::FileBatch::MAX_FILES> records;
        std::size_t recorded = 0;
        for (std::size_t k = 0; k < count; ++k) {
            if (digest_of[k])
                records[recorded++] = record_of(held_[k].entry, held_[k].st, *digest_of[k]);
        }
        // Recorded before any of them is handed over: the plan saves the cache after its last
        // result.
        job_.cache.put_all(std::span(records.data(), recorded));
        for (std::size_t k = 0; k < count; ++k)
            finish(held_[k].index, judge(held_[k].entry, digest_of[k]));
    }

    const PlanJob& job_;
    platform::FolderStat folders_;
    Located at_;
    platform::FileBatch batch_;
    std::array<Held, platform::FileBatch::MAX_FILES> held_;
};

}  // namespace

Verdict examine(const FileEntry& entry, const fs::path& game_dir, HashCache& cache, bool full) {
    Located at;
    const std::optional<DigestBytes> sha256 = lower_hex_digest(entry.sha256);
    return examine_in({entry.path, sha256 ? &*sha256 : nullptr, entry.size}, PlanRoot(game_dir),
                      cache, full, nullptr, nullptr, at);
}

std::optional<PlanRecord> plan_update(const Manifest& manifest, const fs::path& game_dir,
                                      HashCache& cache, const PlanOptions& options) {
    PlanRecord plan;
    const unsigned workers = options.workers ? options.workers : default_workers();
    const ManifestFiles& files = manifest.files();
    std::vector<Refused> refused;
    const std::vector<std::uint32_t> accepted = accepted_items(files, refused);
    const std::size_t total = accepted.size();
    plan.total = static_cast<std::int64_t>(total);
    plan.skipped = static_cast<std::int64_t>(refused.size());
    if (options.log) log_refused(options.log, files, refused);
    emit(options.log,
         "  " + std::to_string(total) +
             (options.full ? " berkas terdaftar di manifest, verifikasi PENUH (cache diabaikan)…"
                           : " berkas terdaftar di manifest, memeriksa yang lokal…"),
         MUTED);

    const PlanRoot root(game_dir);
    // A cache that holds nothing yet (a first check, a new game version) can only come to know
    // the files this plan hashes itself: asking it about each file would only queue the
    // lookups behind the other threads' records (a repeated path is hashed again instead).
    const bool skip_lookups = options.full || cache.size() == 0;

    if (total > 0) {
        const auto threads = static_cast<unsigned>(std::min<std::size_t>(workers, total));
        // Each examination also watches the flag while it hashes, so one big file cannot hold
        // a cancel back until its last piece.
        const PlanJob job{files,
                          accepted,
                          root,
                          cache,
                          skip_lookups,
                          options.cancel,
                          options.batch_reads,
                          options.before_read};
        // Each pool thread has its own examiner; the threads end with the plan.
        OrderedRun<Verdict> run(total, threads, OrderedRun<Verdict>::MakeWorker([&job] {
                                    return std::make_unique<Examiner>(job);
                                }));

        for (std::size_t i = 0; i < total; ++i) {
            Verdict verdict = run.take(i);
            const std::size_t done = i + 1;
            switch (verdict) {
                case Verdict::Sama:
                    ++plan.ok;
                    break;
                case Verdict::Hilang:
                case Verdict::Beda:
                    plan.need.push_back(files.entry(accepted[i]));
                    plan.need.back().reason = std::string(verdict_word(verdict));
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

    if (total > 0) {
        auto installed = survey_installed(manifest, root.path, cache, options.cancel);
        if (!installed) return std::nullopt;
        plan.installed = std::move(*installed);
        // Nothing to fetch and nothing to take away: the folder holds this manifest's files (the
        // files a player changed are reported once more, then forgotten).
        if (plan.need.empty() && !any_removable(plan.installed) &&
            !(plan.installed.current && plan.installed.dropped.empty()))
            (void)store_installed(root.path, manifest);
    }

    if (options.delete_extra && total == 0) {
        // A manifest that lists nothing acceptable (broken, or hostile) would call the whole
        // folder unlisted.
        emit(options.log,
             "  Manifest tidak mendaftar satu pun berkas yang sah; berkas asing tidak dicari.",
             WARNING);
    } else if (options.delete_extra) {
        // Every path the manifest names counts as listed, whether or not its element was
        // accepted: a refused element must not get its file deleted.
        walk_extra(root.path, "", listed_names(manifest), plan.extra);
    }
    return plan;
}

}  // namespace vel
