// The command line's check and repair: plan, summary and list, then apply on --update.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/cli_steps.hpp"
#include "app/console.hpp"
#include "core/hash_cache.hpp"
#include "net/manifest.hpp"
#include "update/apply.hpp"
#include "update/plan.hpp"

namespace vel {

namespace {

constexpr std::size_t LIST_LIMIT = 20;

std::optional<Json> cache_tag(const Json& manifest) {
    const Json* version = member(manifest, "game_version");
    if (!version || version->is_null()) return std::nullopt;
    return *version;
}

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

int check_and_repair(const Json& manifest, const std::filesystem::path& game_dir, const Config& cfg,
                     const CliOptions& options, HashCache::Preloaded cache_file) {
    const bool delete_extra = options.delete_extra || config_flag(cfg, "delete_extra");
    const bool full = options.full || config_flag(cfg, "full_verify");
    const LogSink log = console::log_sink();

    HashCache cache(std::move(cache_file), cache_tag(manifest));

    PlanOptions plan_options;
    plan_options.log = log;
    plan_options.progress = print_progress;
    plan_options.delete_extra = delete_extra;
    plan_options.full = full;
    const std::optional<PlanRecord> plan = plan_update(manifest, game_dir, cache, plan_options);
    console::out_line();  // also ends the progress line
    if (!plan) return 1;

    print_plan(*plan);
    if (options.check || (plan->need.empty() && plan->extra.empty())) return 0;
    if (!options.update) {
        console::out_line();
        console::out_line("  Tambahkan --update untuk memperbaiki.");
        return 0;
    }

    ApplyOptions apply_options;
    apply_options.log = log;
    apply_options.delete_extra = delete_extra;
    const ApplyResult result =
        apply_update(*plan, manifest, game_dir, manifest_base_url(manifest), cache, apply_options);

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

int run_check_repair(const Json& manifest, const std::filesystem::path& game_dir, const Config& cfg,
                     const CliOptions& options, HashCache::Preloaded cache_file) {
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
