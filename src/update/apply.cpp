#include "update/apply.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/files/inside_folder.hpp"
#include "core/paths/paths.hpp"
#include "core/paths/url.hpp"
#include "core/run/serial_queue.hpp"
#include "core/text/human.hpp"
#include "core/text/utf8.hpp"
#include "net/download.hpp"
#include "net/manifest.hpp"
#include "platform/platform.hpp"
#include "update/bundles.hpp"
#include "update/delta_files.hpp"
#include "update/dropped.hpp"
#include "update/extract.hpp"
#include "update/installed.hpp"
#include "update/partials.hpp"
#include "update/temp_names.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

std::int64_t entry_bytes(const FileEntry& entry) {
    return entry.size && *entry.size > 0 ? *entry.size : 0;
}

// Sizes come from the manifest: a crafted one may declare sizes whose sum overflows.
void add_bytes(std::int64_t& total, std::int64_t n) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    total = n > most - total ? most : total + n;
}

// One call's running state: counters, reasons and the callbacks that report them.
class Run {
  public:
    Run(const fs::path& game_dir, HashCache& cache, const ApplyOptions& options)
        : game_dir_(game_dir), cache_(cache), opt_(options) {}

    void log(const std::string& message, std::string_view colour) const {
        emit(opt_.log, message, colour);
    }

    // Files that have ended so far, in whatever order, and the bytes that have travelled.
    void report() {
        if (!opt_.progress) return;
        reported_finished_ = finished_.load();
        opt_.progress(reported_finished_, total_units, done_bytes_, total_bytes);
    }
    // Reports only when the count moved since the last report (an extraction that ended).
    void report_count() {
        if (finished_.load() != reported_finished_) report();
    }

    // Downloads call it on the applying thread, between their reads.
    ByteCallback byte_callback() {
        return [this](std::size_t piece) {
            done_bytes_ += static_cast<std::int64_t>(piece);
            report();
        };
    }

    // What a download still has to fetch: its size less the resumable partial file that an
    // earlier attempt left and the next one continues.
    std::int64_t still_to_fetch(const std::string& rel, const std::string& sha256,
                                std::optional<std::int64_t> size) const {
        const std::int64_t whole = size && *size > 0 ? *size : 0;
        if (!opt_.resume || whole == 0) return whole;
        auto part = resolve_in(
            game_dir_, platform::path_from_utf8(temp.beside(rel, resumable_suffix(sha256))));
        if (!part || platform::is_link(*part)) return whole;
        const auto have = platform::stat_regular(*part);
        if (!have || !platform::stat_regular(validator_path(*part)) ||
            static_cast<std::int64_t>(have->size) >= whole)
            return whole;
        return whole - static_cast<std::int64_t>(have->size);
    }

    // Files that have ended, installed or failed, as each ends whatever the order of the
    // report: many transfers run at once, and a first big file must not hold the count back.
    // A bundle's extraction adds its members from its own thread.
    void finished(std::int64_t files) { finished_ += files; }

    void add_reason(std::string_view failure_text) {
        std::string friendly = friendly_part(failure_text);
        if (std::find(result.reasons.begin(), result.reasons.end(), friendly) ==
            result.reasons.end())
            result.reasons.push_back(std::move(friendly));
    }

    // Records an installed file; nothing is recorded when its size and time cannot be read.
    void remember(const std::string& rel, const fs::path& full, const std::string& sha256) {
        if (auto st = platform::stat_regular(full)) cache_.put(rel, st->size, st->mtime_ns, sha256);
    }

    void installed(std::int64_t count) { result.updated += count; }

    // One unit failed before its download could start (its folder, a link on the way).
    void failed_before_download(const std::string& shown, const std::string& failure,
                                std::int64_t count) {
        log("  ✗ " + shown + ": " + display_failure(failure), ERROR);
        add_reason(failure);
        result.failed += count;
    }

    // The batch item of a download with this run's partial-file name; nothing when that name
    // falls outside the game folder.
    std::optional<BatchItem> item(const std::string& url, const std::string& rel,
                                  const fs::path& target, const std::string& sha256,
                                  std::optional<std::int64_t> size) const {
        const std::string suffix = opt_.resume ? resumable_suffix(sha256) : std::string(".part");
        auto part = resolve_in(game_dir_, platform::path_from_utf8(temp.beside(rel, suffix)));
        if (!part) return std::nullopt;
        return BatchItem{url, target, sha256, size, std::move(*part)};
    }

    BatchOptions batch_options(unsigned jobs) {
        BatchOptions options;
        options.jobs = jobs;
        options.cancel = opt_.cancel;
        options.on_bytes = byte_callback();
        options.retry = opt_.retry;
        options.resume = opt_.resume;
        if (rate) options.rate = &*rate;
        return options;
    }

    // A failure that a download raises (its folder, taken away meanwhile) becomes the unit's
    // failure text like any other.
    static std::string raised_failure(const std::exception_ptr& raised) {
        try {
            std::rethrow_exception(raised);
        } catch (const std::exception& e) {
            return "folder tidak bisa dibuat (" + std::string(e.what()) +
                   ")|folder tujuan tidak bisa dibuat";
        } catch (...) {
            return "folder tidak bisa dibuat|folder tujuan tidak bisa dibuat";
        }
    }

    const fs::path& game_dir_;
    HashCache& cache_;
    const ApplyOptions& opt_;
    TempNames temp;
    std::optional<RateCap> rate;  // one budget for every download of the run
    // Installed this run: (path, where it lies), looked at again before the run reports.
    std::vector<std::pair<std::string, fs::path>> placed;
    ApplyResult result;
    std::int64_t total_units = 0;
    std::int64_t total_bytes = 0;

  private:
    std::int64_t done_bytes_ = 0;
    std::atomic<std::int64_t> finished_{0};
    std::int64_t reported_finished_ = 0;
};

struct Group {
    const BundleRecord* bundle;
    std::vector<FileEntry> entries;
};

// One unit of the run: a pulled bundle, or a single file.
struct Unit {
    const Group* group = nullptr;  // nothing: the single file `entry`
    FileEntry entry;
};

// How a unit ended, kept until every unit before it has been reported.
struct UnitEnd {
    enum class Kind { Outside, BeforeDownload, Downloaded };
    Kind kind = Kind::Downloaded;
    std::optional<std::string> failure;
    std::string url;
    fs::path target;  // the file, or the bundle's local copy
    // A bundle's extraction: its log lines, and its result or the error that ended it.
    std::vector<std::pair<std::string, std::string>> extract_log;
    ExtractResult extracted;
    std::optional<std::string> open_error;
};

// Downloads units several at once and extracts each downloaded bundle on a thread beside the
// transfers (one bundle after another), so the other transfers go on meanwhile. Every unit is
// reported once it and every unit before it have ended, so the log, counts and reasons read as if
// the units had run one after another.
class Units {
  public:
    Units(Run& run, const std::string& base, std::vector<Unit> units)
        : run_(run),
          base_(base),
          units_(std::move(units)),
          ends_(units_.size()),
          ready_(units_.size(), false) {}

    // Runs every unit (as long as no cancel stops it) and reports them; members that failed
    // extraction are added to `refetch` in order. Returns how many units were reported.
    std::size_t run(std::vector<FileEntry>& refetch) {
        refetch_ = &refetch;
        if (!units_.empty() && !cancelled(run_.opt_.cancel)) {
            const BatchNextFn next = [this](std::size_t i) { return start(i); };
            const BatchDoneFn done = [this](std::size_t i, std::optional<std::string> failure,
                                            std::exception_ptr raised) {
                if (raised) failure = Run::raised_failure(raised);
                downloaded(i, std::move(failure));
            };
            download_batch(units_.size(), next, done, run_.batch_options(run_.opt_.jobs));
        }
        extractor_.wait();
        flush();
        run_.report_count();  // the count after the last extraction
        return reported_;
    }

  private:
    std::optional<BatchItem> start(std::size_t i) {
        const Unit& unit = units_[i];
        const std::string rel =
            unit.group ? run_.temp.beside(unit.group->bundle->path, ".dl") : unit.entry.path;
        auto target = resolve_in(run_.game_dir_, platform::path_from_utf8(rel));
        if (!target) {
            settle(i, UnitEnd::Kind::Outside, std::nullopt);
            return std::nullopt;
        }
        if (unit.group && run_.opt_.on_phase)
            run_.opt_.on_phase("download", unit.group->bundle->path);
        if (unit.group) run_.report();
        if (auto failure = prepare_folders(run_.game_dir_, rel)) {
            settle(i, UnitEnd::Kind::BeforeDownload, std::move(failure));
            return std::nullopt;
        }
        if (!unit.group) run_.report();
        std::string url = download_address(base_, unit.group ? unit.group->bundle->path : rel);
        std::optional<BatchItem> item =
            unit.group
                ? run_.item(url, rel, *target, unit.group->bundle->sha256, unit.group->bundle->size)
                : run_.item(url, rel, *target, unit.entry.sha256, unit.entry.size);
        UnitEnd& end = ends_[i];
        end.url = std::move(url);
        end.target = std::move(*target);
        if (!item) settle(i, UnitEnd::Kind::Downloaded, std::string("path di luar folder game"));
        return item;
    }

    void downloaded(std::size_t i, std::optional<std::string> failure) {
        const Group* group = units_[i].group;
        if (failure || !group) {
            ends_[i].failure = std::move(failure);
            run_.finished(files_of(i));
            run_.report();
            mark_ready(i);
            return;
        }
        if (run_.opt_.on_phase) run_.opt_.on_phase("extract", group->bundle->path);
        extractor_.post([this, i, group] {
            UnitEnd& end = ends_[i];
            WantedMap wanted;
            for (const auto& entry : group->entries) wanted.put(entry);
            const LogSink log = [&end](const std::string& message, std::string_view colour) {
                end.extract_log.emplace_back(message, std::string(colour));
            };
            try {
                end.extracted = extract_members(end.target, run_.game_dir_, wanted, log, run_.temp,
                                                run_.opt_.cancel);
            } catch (const std::exception& e) {
                end.open_error = e.what();
            }
            // Members that failed extraction end later, fetched singly.
            run_.finished(end.open_error ? files_of(i)
                                         : static_cast<std::int64_t>(end.extracted.done.size()));
            _quiet_remove(end.target);
            std::lock_guard lock(mutex_);
            ready_[i] = true;
        });
    }

    // Unit `i` ended without a transfer.
    void settle(std::size_t i, UnitEnd::Kind kind, std::optional<std::string> failure) {
        ends_[i].kind = kind;
        ends_[i].failure = std::move(failure);
        run_.finished(files_of(i));
        mark_ready(i);
    }

    std::int64_t files_of(std::size_t i) const {
        const Group* group = units_[i].group;
        return group ? static_cast<std::int64_t>(group->entries.size()) : 1;
    }

    void mark_ready(std::size_t i) {
        {
            std::lock_guard lock(mutex_);
            ready_[i] = true;
        }
        flush();
    }

    // Reports the units that have ended, in order, up to the first that has not.
    void flush() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (reported_ >= units_.size() || !ready_[reported_]) return;
            }
            const Unit& unit = units_[reported_];
            if (unit.group) {
                report_bundle(*unit.group, ends_[reported_]);
            } else {
                report_single(unit.entry, ends_[reported_]);
            }
            ++reported_;
        }
    }

    void report_bundle(const Group& group, const UnitEnd& end) {
        const std::string& bn = group.bundle->path;
        const auto count = static_cast<std::int64_t>(group.entries.size());
        if (end.kind == UnitEnd::Kind::Outside) {
            run_.log("  ! bundel " + bn + " dilewati, path di luar folder game", WARNING);
            run_.result.failed += count;
            return;
        }
        run_.log("  Menarik bundel " + bn + " untuk " + std::to_string(count) + " berkas", MUTED);
        if (end.kind == UnitEnd::Kind::BeforeDownload) {
            run_.failed_before_download("bundel " + bn, *end.failure, count);
            return;
        }
        if (end.failure) {
            run_.log("  ✗ bundel " + bn + ": " + display_failure(*end.failure), ERROR);
            run_.log("      URL yang dicoba: " + display_url(end.url), MUTED);
            run_.add_reason(*end.failure);
            run_.result.failed += count;
            return;
        }
        for (const auto& [message, colour] : end.extract_log) run_.log(message, colour);
        if (end.open_error) {
            run_.log("  ✗ bundel " + bn + " gagal dibuka (" + *end.open_error + ")", ERROR);
            run_.result.failed += count;
            return;
        }
        std::unordered_map<std::string, const FileEntry*> by_path;
        for (const auto& entry : group.entries) by_path[entry.path] = &entry;
        for (const auto& rel : end.extracted.done) {
            if (auto full = resolve_in(run_.game_dir_, platform::path_from_utf8(rel))) {
                run_.remember(rel, *full, by_path.at(rel)->sha256);
                run_.placed.emplace_back(rel, std::move(*full));
            }
        }
        run_.installed(static_cast<std::int64_t>(end.extracted.done.size()));
        for (const auto& [rel, why] : end.extracted.failed) {
            run_.log("  ! " + rel + ": " + why + ", dicoba satuan", WARNING);
            refetch_->push_back(*by_path.at(rel));
        }
        // Members a cancel left behind count as unattempted, like the units after it.
    }

    void report_single(const FileEntry& entry, const UnitEnd& end) {
        const std::string& rel = entry.path;
        switch (end.kind) {
            case UnitEnd::Kind::Outside:
                run_.log("  ! " + rel + " dilewati, path di luar folder game", WARNING);
                run_.result.failed += 1;
                return;
            case UnitEnd::Kind::BeforeDownload:
                run_.failed_before_download(rel, *end.failure, 1);
                return;
            case UnitEnd::Kind::Downloaded:
                break;
        }
        if (end.failure) {
            run_.log("  ✗ " + rel + ": " + display_failure(*end.failure), ERROR);
            run_.log("      URL yang dicoba: " + display_url(end.url), MUTED);
            run_.add_reason(*end.failure);
            run_.result.failed += 1;
            return;
        }
        run_.remember(rel, end.target, entry.sha256);
        run_.placed.emplace_back(rel, end.target);
        run_.installed(1);
        run_.log("  ✓ " + rel + "  (" + entry.reason + ")", SUCCESS);
    }

    Run& run_;
    const std::string& base_;
    std::vector<Unit> units_;
    std::vector<UnitEnd> ends_;  // a bundle's, written by its extraction until it is ready
    std::mutex mutex_;
    std::vector<bool> ready_;  // under mutex_
    std::size_t reported_ = 0;
    std::vector<FileEntry>* refetch_ = nullptr;
    SerialQueue extractor_;  // last: joined before what its tasks use is gone
};

// Pulled bundles and single files, then the members that failed extraction as single files.
void run_units(Run& run, const std::string& base, const std::vector<Group>& pulled,
               const std::vector<FileEntry>& loose) {
    std::vector<Unit> units;
    for (const auto& group : pulled) units.push_back({&group, {}});
    for (const auto& entry : loose) units.push_back({nullptr, entry});
    std::vector<FileEntry> refetch;
    const std::size_t reported = Units(run, base, std::move(units)).run(refetch);
    // A cancel that left bundles unattempted is logged for them and again for the single files
    // after them, as when bundles and single files went one after another.
    if (reported < pulled.size()) run.log("  Dibatalkan.", WARNING);
    std::size_t singles_left = pulled.size() + loose.size() - std::max(reported, pulled.size());
    if (singles_left == 0 && !refetch.empty()) {
        std::vector<Unit> again;
        for (auto& entry : refetch) again.push_back({nullptr, std::move(entry)});
        std::vector<FileEntry> none;
        singles_left = again.size() - Units(run, base, std::move(again)).run(none);
    } else {
        singles_left += refetch.size();
    }
    if (singles_left > 0) run.log("  Dibatalkan.", WARNING);
}

// Changed big files with a chunk index are rebuilt from their older copies first; the loose
// entries left to download whole are the others, plus those the delta sent back, in plan order.
void run_deltas(Run& run, const std::string& base, std::vector<FileEntry>& loose) {
    std::vector<FileEntry> by_delta;
    for (const auto& entry : loose)
        if (delta_candidate(entry)) by_delta.push_back(entry);
    if (by_delta.empty() || cancelled(run.opt_.cancel)) return;

    DeltaRequest request;
    request.game_dir = run.game_dir_;
    request.base = base;
    request.temp = &run.temp;
    request.resume = run.opt_.resume;
    request.batch = run.batch_options(run.opt_.jobs);
    request.adjust_total = [&run](std::int64_t change) {
        run.total_bytes = std::max<std::int64_t>(0, run.total_bytes + change);
        run.report();
    };
    const DeltaResult result = update_by_delta(by_delta, request);

    for (const auto& done : result.installed) {
        const FileEntry& entry = done.entry;
        run.remember(entry.path, done.target, entry.sha256);
        run.placed.emplace_back(entry.path, done.target);
        run.installed(1);
        run.log("  ✓ " + entry.path + "  (" + entry.reason + ")  (delta: diunduh " +
                    human(static_cast<std::int64_t>(done.fetched)) + ", dipakai ulang " +
                    human(static_cast<std::int64_t>(done.reused)) + ")",
                SUCCESS);
        run.report();
    }
    for (const auto& failed : result.failed) {
        run.log("  ✗ " + failed.entry.path + ": " + display_failure(failed.failure), ERROR);
        run.log("      URL yang dicoba: " + display_url(failed.url), MUTED);
        run.add_reason(failed.failure);
        run.result.failed += 1;
    }
    std::unordered_map<std::string, bool> whole;
    for (const auto& w : result.whole) {
        whole[w.entry.path] = true;
        if (!w.why.empty())
            run.log("  ! " + w.entry.path + ": " + w.why + ", diunduh utuh", WARNING);
    }
    std::vector<FileEntry> left;
    for (auto& entry : loose)
        if (!delta_candidate(entry) || whole.count(entry.path)) left.push_back(std::move(entry));
    loose = std::move(left);
}

// `gone`: files of the last version removed in this run already.
void delete_extra(Run& run, const std::vector<std::string>& extra,
                  const std::unordered_set<std::string>& gone) {
    run.log("\n  Menghapus " + std::to_string(extra.size()) + " berkas asing…", WARNING);
    for (const auto& rel : extra) {
        if (gone.count(rel)) continue;
        auto full = resolve_in(run.game_dir_, platform::path_from_utf8(rel));
        if (!full) continue;
        if (auto error = delete_inside(run.game_dir_, rel, *full)) {
            run.log("  ! gagal menghapus " + rel + ": " + *error, WARNING);
            continue;
        }
        run.cache_.drop(rel);
        run.log("  − " + rel, MUTED);
    }
}

// A file installed in this run that is gone again (taken by another program, or by a later
// entry of this run) is no success: it counts as failed and the run says so.
void confirm_placed(Run& run) {
    for (const auto& [rel, full] : run.placed) {
        if (platform::stat_regular(full)) continue;
        run.log("  ✗ " + rel + ": hilang lagi setelah dipasang", ERROR);
        run.result.updated -= 1;
        run.result.failed += 1;
        run.cache_.drop(rel);
    }
}

// The bytes to download against the free space of the game folder's file system. A partial file
// sits beside the file it replaces until its rename, so nothing already there is counted as
// room. Nothing when they fit or when the free space cannot be read (each download still keeps
// its own margin), otherwise the line to log.
std::optional<std::string> no_room(const fs::path& game_dir, std::int64_t total_bytes) {
    const auto free = platform::free_space(game_dir);
    if (!free || static_cast<std::uint64_t>(total_bytes) <= *free) return std::nullopt;
    // Below total_bytes here, so it fits.
    return "  Ruang disk tidak cukup: perlu " + human(total_bytes) + ", tersedia " +
           human(static_cast<std::int64_t>(*free)) + ". Tidak ada yang diunduh.";
}

}  // namespace

ApplyResult apply_update(const PlanRecord& plan, const Manifest& manifest, const fs::path& game_dir,
                         std::string_view base_url, HashCache& cache, const ApplyOptions& options) {
    Run run(game_dir, cache, options);

    std::string base = base_url.empty() ? manifest.base_url() : trim_unicode_ws(base_url);
    if (base.empty()) {
        run.log("  base_url kosong, launcher tidak tahu harus mengunduh dari mana.", ERROR);
        run.result.failed = static_cast<std::int64_t>(plan.need.size());
        return run.result;
    }
    if (!check_url(base)) {
        run.log("  base_url harus http:// atau https://", ERROR);
        run.result.failed = static_cast<std::int64_t>(plan.need.size());
        return run.result;
    }
    base = download_base(base);
    run.temp = TempNames(manifest);
    if (options.rate_limit > 0) run.rate.emplace(options.rate_limit);

    // Group needed entries by indexed bundle, groups in order of their first entry.
    const BundleIndex index = bundle_index(manifest);
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> group_of;
    std::vector<FileEntry> loose;
    for (const auto& entry : plan.need) {
        const auto found = entry.bundle ? index.find(*entry.bundle) : index.end();
        if (found == index.end()) {
            loose.push_back(entry);
            continue;
        }
        auto [at, fresh] = group_of.try_emplace(found->first, groups.size());
        if (fresh) groups.push_back({&found->second, {}});
        groups[at->second].entries.push_back(entry);
    }
    std::vector<Group> pulled;
    for (auto& group : groups) {
        if (worth_bundle(*group.bundle, group.entries)) {
            pulled.push_back(std::move(group));
        } else {
            loose.insert(loose.end(), group.entries.begin(), group.entries.end());
        }
    }

    // Old partial files go first: what they hold is no room, and what is left of them is
    // what the downloads continue.
    if (options.resume) remove_stale_partials(game_dir, manifest, run.temp);

    // Totals are fixed here: the bytes still to fetch. Refetches after a failed extraction
    // only add to done_bytes.
    run.total_units = static_cast<std::int64_t>(plan.need.size());
    for (const auto& entry : loose)
        add_bytes(run.total_bytes, run.still_to_fetch(entry.path, entry.sha256, entry.size));
    for (const auto& group : pulled) {
        if (group.bundle->size && *group.bundle->size > 0) {
            add_bytes(run.total_bytes,
                      run.still_to_fetch(run.temp.beside(group.bundle->path, ".dl"),
                                         group.bundle->sha256, group.bundle->size));
        } else {
            for (const auto& entry : group.entries) add_bytes(run.total_bytes, entry_bytes(entry));
        }
    }

    // When it cannot all fit, nothing is fetched, deleted or saved: a run that fills the disk
    // halfway helps nobody.
    if (auto line = no_room(game_dir, run.total_bytes)) {
        run.log(*line, ERROR);
        run.result.failed = run.total_units;
        run.result.reasons.emplace_back(DISK_FULL_TEXT);
        return run.result;
    }

    run_deltas(run, base, loose);
    run_units(run, base, pulled, loose);
    // A stopped run has not applied the manifest: what it lists is not installed, and what the
    // last version installed is not yet to be taken away.
    const bool stopped = cancelled(options.cancel);
    DroppedOutcome dropped;
    if (!stopped) {
        dropped = remove_dropped(plan.installed.dropped, game_dir, cache, options.log);
        run.result.removed = dropped.removed;
    }
    if (options.resume) remove_stale_partials(game_dir, manifest, run.temp);

    if (options.delete_extra && !plan.extra.empty()) delete_extra(run, plan.extra, dropped.gone);

    confirm_placed(run);
    cache.save();
    // A manifest that accepts no file says nothing about what is installed.
    if (!stopped && plan.total > 0 && !(plan.installed.current && plan.installed.dropped.empty()))
        (void)store_installed(game_dir, manifest, dropped.left);
    return run.result;
}

}  // namespace vel
