#include "update/apply.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/files/inside_folder.hpp"
#include "core/paths/paths.hpp"
#include "core/paths/url.hpp"
#include "core/text/human.hpp"
#include "core/text/utf8.hpp"
#include "net/download.hpp"
#include "net/manifest.hpp"
#include "platform/platform.hpp"
#include "update/bundles.hpp"
#include "update/extract.hpp"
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

    void report() {
        if (!opt_.progress) return;
        opt_.progress(done_units, total_units, done_bytes_, total_bytes);
    }

    // Downloads call it on the applying thread, between their reads.
    ByteCallback byte_callback() {
        return [this](std::size_t piece) {
            done_bytes_ += static_cast<std::int64_t>(piece);
            if (opt_.progress) opt_.progress(done_units, total_units, done_bytes_, total_bytes);
        };
    }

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

    void installed(std::int64_t count) {
        result.updated += count;
        done_units += count;
    }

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

    // One download on its own (a bundle's zip), with the run's retries.
    std::optional<std::string> download(const std::string& url, const std::string& rel,
                                        const fs::path& target, const std::string& sha256,
                                        std::optional<std::int64_t> size) {
        auto one = item(url, rel, target, sha256, size);
        if (!one) return std::string("path di luar folder game");
        std::optional<std::string> result = std::string(CANCELLED_TEXT);
        download_batch(
            1, [&](std::size_t) { return one; },
            [&](std::size_t, std::optional<std::string> failure, std::exception_ptr raised) {
                result = raised ? raised_failure(raised) : std::move(failure);
            },
            batch_options(1));
        return result;
    }

    const fs::path& game_dir_;
    HashCache& cache_;
    const ApplyOptions& opt_;
    TempNames temp;
    std::optional<RateCap> rate;  // one budget for every download of the run
    // Installed this run: (path, where it lies), looked at again before the run reports.
    std::vector<std::pair<std::string, fs::path>> placed;
    ApplyResult result;
    std::int64_t done_units = 0;
    std::int64_t total_units = 0;
    std::int64_t total_bytes = 0;

  private:
    std::int64_t done_bytes_ = 0;
};

struct Group {
    const BundleRecord* bundle;
    std::vector<FileEntry> entries;
};

void run_bundle(Run& run, const std::string& base, const Group& group,
                std::vector<FileEntry>& loose) {
    const std::string& bn = group.bundle->path;
    const auto count = static_cast<std::int64_t>(group.entries.size());

    const std::string local_rel = run.temp.beside(bn, ".dl");
    auto local = resolve_in(run.game_dir_, platform::path_from_utf8(local_rel));
    if (!local) {
        run.log("  ! bundel " + bn + " dilewati, path di luar folder game", WARNING);
        run.result.failed += count;
        return;
    }
    run.log("  Menarik bundel " + bn + " untuk " + std::to_string(count) + " berkas", MUTED);
    if (run.opt_.on_phase) run.opt_.on_phase("download", bn);
    run.report();

    if (auto failure = prepare_folders(run.game_dir_, local_rel)) {
        run.failed_before_download("bundel " + bn, *failure, count);
        return;
    }
    const std::string url = download_address(base, bn);
    if (auto err = run.download(url, local_rel, *local, group.bundle->sha256, group.bundle->size)) {
        run.log("  ✗ bundel " + bn + ": " + display_failure(*err), ERROR);
        run.log("      URL yang dicoba: " + display_url(url), MUTED);
        run.add_reason(*err);
        run.result.failed += count;
        return;
    }

    if (run.opt_.on_phase) run.opt_.on_phase("extract", bn);
    WantedMap wanted;
    for (const auto& entry : group.entries) wanted.put(entry);
    ExtractResult extracted;
    try {
        extracted =
            extract_members(*local, run.game_dir_, wanted, run.opt_.log, run.temp, run.opt_.cancel);
    } catch (const std::exception& e) {
        run.log("  ✗ bundel " + bn + " gagal dibuka (" + e.what() + ")", ERROR);
        run.result.failed += count;
        _quiet_remove(*local);
        return;
    }
    _quiet_remove(*local);

    std::unordered_map<std::string, const FileEntry*> by_path;
    for (const auto& [rel, entry] : wanted.items()) by_path.emplace(rel, &entry);
    for (const auto& rel : extracted.done) {
        if (auto full = resolve_in(run.game_dir_, platform::path_from_utf8(rel))) {
            run.remember(rel, *full, by_path.at(rel)->sha256);
            run.placed.emplace_back(rel, std::move(*full));
        }
    }
    run.installed(static_cast<std::int64_t>(extracted.done.size()));
    for (const auto& [rel, why] : extracted.failed) {
        run.log("  ! " + rel + ": " + why + ", dicoba satuan", WARNING);
        loose.push_back(*by_path.at(rel));
    }
    // Members a cancel left behind count as unattempted, like the units after it.
}

// How one single file ended; the ends are reported strictly in `loose` order.
struct SingleEnd {
    enum class Kind { Outside, BeforeDownload, Downloaded };
    Kind kind = Kind::Downloaded;
    std::optional<std::string> failure;
    std::string url;
    fs::path target;
};

void report_single(Run& run, const FileEntry& entry, SingleEnd& end) {
    const std::string& rel = entry.path;
    switch (end.kind) {
        case SingleEnd::Kind::Outside:
            run.log("  ! " + rel + " dilewati, path di luar folder game", WARNING);
            run.result.failed += 1;
            return;
        case SingleEnd::Kind::BeforeDownload:
            run.failed_before_download(rel, *end.failure, 1);
            return;
        case SingleEnd::Kind::Downloaded:
            break;
    }
    if (end.failure) {
        run.log("  ✗ " + rel + ": " + display_failure(*end.failure), ERROR);
        run.log("      URL yang dicoba: " + display_url(end.url), MUTED);
        run.add_reason(*end.failure);
        run.result.failed += 1;
        return;
    }
    run.remember(rel, end.target, entry.sha256);
    run.placed.emplace_back(rel, end.target);
    run.installed(1);
    run.log("  ✓ " + rel + "  (" + entry.reason + ")", SUCCESS);
}

// The single files, several at once. Each is reported once it and every file before it have
// ended, so the log reads as if they had been fetched one after another.
void run_singles(Run& run, const std::string& base, const std::vector<FileEntry>& loose) {
    std::vector<std::optional<SingleEnd>> ends(loose.size());
    std::vector<fs::path> targets(loose.size());
    std::size_t reported = 0;
    auto flush = [&] {
        while (reported < ends.size() && ends[reported]) {
            report_single(run, loose[reported], *ends[reported]);
            ++reported;
        }
    };
    auto settle = [&](std::size_t i, SingleEnd end) {
        ends[i] = std::move(end);
        flush();
    };
    const BatchNextFn next = [&](std::size_t i) -> std::optional<BatchItem> {
        const FileEntry& entry = loose[i];
        const std::string& rel = entry.path;
        auto target = resolve_in(run.game_dir_, platform::path_from_utf8(rel));
        if (!target) {
            settle(i, {SingleEnd::Kind::Outside, std::nullopt, {}, {}});
            return std::nullopt;
        }
        if (auto failure = prepare_folders(run.game_dir_, rel)) {
            settle(i, {SingleEnd::Kind::BeforeDownload, std::move(failure), {}, {}});
            return std::nullopt;
        }
        targets[i] = *target;
        run.report();
        std::string url = download_address(base, rel);
        auto item = run.item(url, rel, *target, entry.sha256, entry.size);
        if (!item) {
            settle(i, {SingleEnd::Kind::Downloaded, std::string("path di luar folder game"),
                       std::move(url), *target});
        }
        return item;
    };
    const BatchDoneFn done = [&](std::size_t i, std::optional<std::string> failure,
                                 std::exception_ptr raised) {
        if (raised) failure = Run::raised_failure(raised);
        settle(i, {SingleEnd::Kind::Downloaded, std::move(failure),
                   download_address(base, loose[i].path), targets[i]});
    };
    if (!loose.empty() && !cancelled(run.opt_.cancel))
        download_batch(loose.size(), next, done, run.batch_options(run.opt_.jobs));
    flush();
    // Files the cancel left unattempted.
    if (reported < loose.size()) run.log("  Dibatalkan.", WARNING);
}

// Deletes one regular file (or link); folders are not this operation's business.
std::optional<std::string> delete_file(const fs::path& p) {
    std::error_code ec;
    const auto status = fs::symlink_status(p, ec);
    if (ec) return ec.message();
    if (!fs::exists(status))
        return std::make_error_code(std::errc::no_such_file_or_directory).message();
    if (fs::is_directory(status)) return std::make_error_code(std::errc::is_a_directory).message();
    if (!fs::remove(p, ec) || ec)
        return ec ? ec.message()
                  : std::make_error_code(std::errc::no_such_file_or_directory).message();
    return std::nullopt;
}

void delete_extra(Run& run, const std::vector<std::string>& extra) {
    run.log("\n  Menghapus " + std::to_string(extra.size()) + " berkas asing…", WARNING);
    for (const auto& rel : extra) {
        auto full = resolve_in(run.game_dir_, platform::path_from_utf8(rel));
        if (!full) continue;
        // A folder on the way turned into a link since the walk: nothing is deleted through it.
        auto error = link_on_way(run.game_dir_, rel);
        if (error) error = error->substr(0, error->find('|'));
        if (!error) error = delete_file(*full);
        if (error) {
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

    std::string base =
        base_url.empty() ? manifest_base_url(manifest.doc()) : trim_unicode_ws(base_url);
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

    // Totals are fixed here; refetches after a failed extraction only add to done_bytes.
    run.total_units = static_cast<std::int64_t>(plan.need.size());
    for (const auto& entry : loose) add_bytes(run.total_bytes, entry_bytes(entry));
    for (const auto& group : pulled) {
        if (group.bundle->size && *group.bundle->size > 0) {
            add_bytes(run.total_bytes, *group.bundle->size);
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

    for (const auto& group : pulled) {
        if (cancelled(options.cancel)) {
            run.log("  Dibatalkan.", WARNING);
            break;
        }
        run_bundle(run, base, group, loose);
    }

    run_singles(run, base, loose);
    if (options.resume) remove_stale_partials(game_dir, manifest, run.temp);

    if (options.delete_extra && !plan.extra.empty()) delete_extra(run, plan.extra);

    confirm_placed(run);
    cache.save();
    return run.result;
}

}  // namespace vel
