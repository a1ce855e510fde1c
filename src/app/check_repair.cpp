// The command line's check and repair: plan, summary and list, then apply on --update.
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/cli_steps.hpp"
#include "app/console.hpp"
#include "core/hashing/hash_cache.hpp"
#include "update/steps.hpp"

namespace vel {

namespace {

constexpr std::size_t LIST_LIMIT = 20;

void print_progress(std::size_t done, std::size_t total) {
    console::out_raw("\r  memeriksa " + std::to_string(done) + "/" + std::to_string(total));
}

void print_plan(const PlanRecord& plan) {
    std::string summary = "  sama " + std::to_string(plan.ok) + " · perlu diperbarui " +
                          std::to_string(plan.need.size());
    if (!plan.extra.empty()) summary += " · asing " + std::to_string(plan.extra.size());
    console::out_line(summary);

    for (std::size_t i = 0; i < plan.need.size() && i < LIST_LIMIT; ++i) {
        std::string reason = plan.need[i].reason;
        if (reason.size() < 7) reason.append(7 - reason.size(), ' ');
        console::out_line("    " + reason + " " + plan.need[i].path);
    }
    if (plan.need.size() > LIST_LIMIT)
        console::out_line("    … dan " + std::to_string(plan.need.size() - LIST_LIMIT) + " lagi");
}

int check_and_repair(const Manifest& manifest, const std::filesystem::path& game_dir,
                     const Config& cfg, const CliOptions& options,
                     HashCache::Preloaded cache_file) {
    CheckFlags flags = read_flags(cfg);
    flags.delete_extra = flags.delete_extra || options.delete_extra;
    flags.full = flags.full || options.full;

    StepHooks hooks;
    hooks.log = console::log_sink();
    hooks.plan_progress = print_progress;

    const std::unique_ptr<HashCache> cache = open_hash_cache(std::move(cache_file), manifest);
    const std::optional<PlanRecord> plan = plan_folder(manifest, game_dir, *cache, flags, hooks);
    console::out_line();  // also ends the progress line
    if (!plan) return 1;

    print_plan(*plan);
    if (options.check || (plan->need.empty() && plan->extra.empty())) return 0;
    if (!options.update) {
        console::out_line();
        console::out_line("  Tambahkan --update untuk memperbaiki.");
        return 0;
    }

    const ApplyResult result = apply_plan(*plan, manifest, game_dir, *cache, flags, hooks);

    if (!result.reasons.empty()) {
        std::string joined;
        for (const auto& reason : result.reasons) {
            if (!joined.empty()) joined += "; ";
            joined += reason;
        }
        console::out_line("  sebab: " + joined);
    }
    console::out_line();
    console::out_line("  Selesai: " + std::to_string(result.okc) + " diperbarui, " +
                      std::to_string(result.failc) + " gagal.");
    return result.failc == 0 ? 0 : 1;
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
