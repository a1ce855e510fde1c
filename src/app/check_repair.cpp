// The command line's check and repair: plan, summary and list, then apply on --update.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/cli_steps.hpp"
#include "app/console.hpp"
#include "core/hashing/hash_cache.hpp"
#include "core/text/human.hpp"
#include "update/steps.hpp"
#include "update/transfer_meter.hpp"

namespace vel {

namespace {

constexpr std::size_t LIST_LIMIT = 20;

void print_progress(std::size_t done, std::size_t total) {
    console::out_raw("\r  memeriksa " + std::to_string(done) + "/" + std::to_string(total));
}

// The live line of a download on a terminal: files, bytes, speed and time left, redrawn at
// most a few times a second and wiped before every log line, so that the log reads whole.
class LiveLine {
  public:
    void progress(std::int64_t done, std::int64_t total, std::int64_t db, std::int64_t tb) {
        const auto now = TransferMeter::Clock::now();
        meter_.update(db, now);
        if (shown_ && now - drawn_ < std::chrono::milliseconds(200)) return;
        drawn_ = now;
        // Files finished so far, in whatever order they end.
        const std::int64_t k = std::min(done, total);
        std::string text = "  mengunduh " + std::to_string(k) + "/" + std::to_string(total) +
                           "  ·  " + human(db) + " / " + human(tb) + meter_.text(tb);
        const std::size_t width = text.size();
        if (width < width_) text.append(width_ - width, ' ');
        width_ = width;
        console::out_raw("\r" + text);
        shown_ = true;
    }
    // Wipes the line, so that what comes next starts at the left margin.
    void wipe() {
        if (!shown_) return;
        console::out_raw("\r" + std::string(width_, ' ') + "\r");
        shown_ = false;
    }

  private:
    TransferMeter meter_;
    TransferMeter::Clock::time_point drawn_{};
    std::size_t width_ = 0;
    bool shown_ = false;
};

// Up to LIST_LIMIT lines "    <word padded to 7> <path>" of `count`, then how many more.
template <class Line>
void list_lines(std::size_t count, const Line& line) {
    for (std::size_t i = 0; i < count && i < LIST_LIMIT; ++i) {
        auto [word, path] = line(i);
        if (word.size() < 7) word.append(7 - word.size(), ' ');
        console::out_line("    " + word + " " + path);
    }
    if (count > LIST_LIMIT)
        console::out_line("    … dan " + std::to_string(count - LIST_LIMIT) + " lagi");
}

void print_plan(const PlanRecord& plan) {
    std::string summary = "  sama " + std::to_string(plan.ok) + " · perlu diperbarui " +
                          std::to_string(plan.need.size());
    if (!plan.extra.empty()) summary += " · asing " + std::to_string(plan.extra.size());
    const auto& dropped = plan.installed.dropped;
    const auto removable = std::count_if(dropped.begin(), dropped.end(),
                                         [](const DroppedFile& file) { return file.unchanged; });
    if (removable > 0) summary += " · usang " + std::to_string(removable);
    if (removable < static_cast<std::ptrdiff_t>(dropped.size()))
        summary += " · usang tapi diubah " + std::to_string(dropped.size() - removable);
    console::out_line(summary);

    list_lines(plan.need.size(), [&](std::size_t i) {
        return std::pair<std::string, const std::string&>(plan.need[i].reason, plan.need[i].path);
    });
    // Files the last version installed that this one no longer lists: "usang" ones go with the
    // update, "diubah" ones (changed since) stay.
    list_lines(dropped.size(), [&](std::size_t i) {
        return std::pair<std::string, const std::string&>(dropped[i].unchanged ? "usang" : "diubah",
                                                          dropped[i].path);
    });
}

int check_and_repair(const Manifest& manifest, const std::filesystem::path& game_dir,
                     const Config& cfg, const CliOptions& options,
                     HashCache::Preloaded cache_file) {
    CheckFlags flags = read_flags(cfg);
    flags.delete_extra = flags.delete_extra || options.delete_extra;
    flags.full = flags.full || options.full;
    if (options.jobs) flags.jobs = *options.jobs;
    if (options.limit_rate) flags.rate_limit = *options.limit_rate;

    StepHooks hooks;
    hooks.log = console::log_sink();
    hooks.plan_progress = print_progress;

    const std::unique_ptr<HashCache> cache = open_hash_cache(std::move(cache_file), manifest);
    const std::optional<PlanRecord> plan = plan_folder(manifest, game_dir, *cache, flags, hooks);
    console::out_line();  // also ends the progress line
    if (!plan) return 1;

    print_plan(*plan);
    if (options.check || !needs_apply(*plan)) return 0;
    if (!options.update) {
        console::out_line();
        console::out_line("  Tambahkan --update untuk memperbaiki.");
        return 0;
    }

    // Piped or logged output stays as it always was: no live line there.
    auto live = std::make_shared<LiveLine>();
    if (console::out_is_terminal()) {
        hooks.apply_progress = [live](std::int64_t done, std::int64_t total, std::int64_t db,
                                      std::int64_t tb) { live->progress(done, total, db, tb); };
        hooks.log = [live](const std::string& message, std::string_view) {
            live->wipe();
            console::out_line(message);
        };
    }
    const ApplyResult result = apply_plan(*plan, manifest, game_dir, *cache, flags, hooks);
    live->wipe();

    if (!result.reasons.empty()) {
        std::string joined;
        for (const auto& reason : result.reasons) {
            if (!joined.empty()) joined += "; ";
            joined += reason;
        }
        console::out_line("  sebab: " + joined);
    }
    console::out_line();
    console::out_line("  Selesai: " + std::to_string(result.updated) + " diperbarui, " +
                      std::to_string(result.failed) + " gagal.");
    return result.failed == 0 ? 0 : 1;
}

}  // namespace

int run_check_repair(const Manifest& manifest, const std::filesystem::path& game_dir,
                     const Config& cfg, const CliOptions& options,
                     HashCache::Preloaded cache_file) {
    try {
        return check_and_repair(manifest, game_dir, cfg, options, std::move(cache_file));
    } catch (const std::exception& e) {
        // Such failures (a folder that cannot be created) end the run; the summary is missing.
        console::err_line(e.what());
        return 1;
    } catch (...) {
        console::err_line("kesalahan tak dikenal saat memeriksa atau memperbaiki");
        return 1;
    }
}

}  // namespace vel
