/*
 * Turns configuration and a fetched manifest into the inputs and calls of the update stages.
 * choose_manifest picks a URL source, and the resulting ManifestChoice goes to
 * fetch_chosen_manifest together with the trust from read_trust. The Manifest it returns then
 * feeds accept_manifest, the hash cache's tag, plan_folder, apply_plan and the launcher's
 * self-update offer. The same CheckFlags, read once from the config, and the same StepHooks go
 * into both plan_folder and apply_plan, so planning and applying agree on delete_extra and
 * cancellation.
 */
#include "update/steps.hpp"

#include <cstdint>
#include <string>
#include <utility>

#include "core/config/constants.hpp"
#include "core/text/utf8.hpp"
#include "net/manifest.hpp"
#include "net/rate_limit.hpp"
#include "platform/platform.hpp"
#include "vel/build_config.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

// The hash cache's tag: the manifest's game_version unchanged, none when absent or null.
std::optional<Json> cache_tag(const Manifest& manifest) {
    const Json* version = manifest.game_version();
    // A null game_version counts the same as a missing one: both give a cache with no tag.
    if (!version || version->is_null()) return std::nullopt;
    return *version;
}

}  // namespace

ManifestChoice choose_manifest(const Config& cfg, const fs::path& here,
                               std::optional<std::string_view> argument) {
    // An empty --manifest-url argument is passed over, so the configured URL or the built-in one
    // applies instead.
    if (argument && !argument->empty())
        return {std::string(*argument), ManifestSource::Argument, "argumen --manifest-url"};
    // The configured value is handed on as Json without checking its type; fetch_chosen_manifest
    // refuses it there if it is not a string.
    if (const Json* configured = config_value(cfg, "manifest_url"); is_set(configured)) {
        return {*configured, ManifestSource::ConfigFile,
                "launcher.cfg.json di " + platform::utf8_path(here)};
    }
    return {std::string(build::MANIFEST_URL), ManifestSource::BuiltIn,
            "bawaan program (MANIFEST_URL)"};
}

ManifestTrust read_trust(const Config& cfg, const fs::path& game_dir) {
    return manifest_trust(config_value(cfg, "manifest_public_keys"), game_dir,
                          config_value(cfg, "manifest_channel"));
}

Manifest fetch_chosen_manifest(const ManifestChoice& choice, const ManifestTrust& trust,
                               const CancelFlag* cancel, TrustReport* report) {
    // A configured manifest_url that is a number or an object ends here as a ManifestError and is
    // never fetched.
    if (!choice.url.is_string()) throw ManifestError(std::string(MANIFEST_URL_TEXT));
    return fetch_trusted_manifest(choice.url.get_ref<const std::string&>(), trust, cancel, report);
}

std::string trust_text(const TrustReport& report) {
    if (!report.in_force) return "tidak ada kunci; manifest diterima tanpa tanda tangan";
    // Enough of the key to tell the pinned ones apart.
    return "kunci " + report.key.substr(0, 8) + "… · manifest_serial " +
           std::to_string(report.serial);
}

std::optional<std::string> accept_manifest(const ManifestTrust& trust, const Manifest& manifest) {
    // A failure to store the serial does not reject the manifest: the caller only gets a warning
    // text to show.
    const auto failure = remember_manifest_serial(trust, manifest);
    if (!failure) return std::nullopt;
    return "Serial manifest tidak bisa disimpan (" + *failure +
           "); folder ini kurang terlindung dari manifest lama";
}

namespace {

// download_jobs: a whole number from 1 to MAX_DOWNLOAD_JOBS, as a number or a text; anything
// else leaves the built-in number.
unsigned configured_jobs(const Config& cfg) {
    const Json* value = config_value(cfg, "download_jobs");
    if (!value) return DEFAULT_DOWNLOAD_JOBS;
    std::int64_t n = 0;
    if (value->is_number_integer()) {
        n = value->get<std::int64_t>();
    } else if (value->is_string()) {
        const std::string text = trim_unicode_ws(value->get<std::string>());
        // Capping the text at 9 digits keeps std::stoll far from overflow. After trimming, "  12 "
        // becomes "12", which gives 12. "-3", "1.5" and "" fall back to the default.
        if (text.empty() || text.size() > 9 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return DEFAULT_DOWNLOAD_JOBS;
        n = std::stoll(text);
    } else {
        return DEFAULT_DOWNLOAD_JOBS;
    }
    // Values out of range are not clamped: "0" or MAX_DOWNLOAD_JOBS + 1 gives
    // DEFAULT_DOWNLOAD_JOBS.
    if (n < 1 || n > MAX_DOWNLOAD_JOBS) return DEFAULT_DOWNLOAD_JOBS;
    return static_cast<unsigned>(n);
}

// download_rate_limit: "500K", "4M" or a byte count, as a text or a number; anything else is
// no cap.
std::uint64_t configured_rate(const Config& cfg) {
    const Json* value = config_value(cfg, "download_rate_limit");
    if (!value) return 0;
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        // Zero or a negative integer means no cap. A fractional number fails is_number_integer, is
        // not a string, and also ends as 0.
        return n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    if (!value->is_string()) return 0;
    // Text that parse_rate cannot read gives no cap rather than an error.
    return parse_rate(trim_unicode_ws(value->get<std::string>())).value_or(0);
}

}  // namespace

CheckFlags read_flags(const Config& cfg) {
    CheckFlags flags;
    flags.delete_extra = config_flag(cfg, "delete_extra");
    flags.full = config_flag(cfg, "full_verify");
    flags.jobs = configured_jobs(cfg);
    flags.rate_limit = configured_rate(cfg);
    return flags;
}

std::unique_ptr<HashCache> open_hash_cache(const fs::path& game_dir, const Manifest& manifest) {
    // The cache file lives inside the game folder under CACHE_NAME, tagged by the manifest's
    // game_version.
    return std::make_unique<HashCache>(game_dir / CACHE_NAME, cache_tag(manifest));
}

std::unique_ptr<HashCache> open_hash_cache(HashCache::Preloaded file, const Manifest& manifest) {
    return std::make_unique<HashCache>(std::move(file), cache_tag(manifest));
}

HashCache::Preloaded preload_hash_cache(const fs::path& game_dir) {
    return HashCache::preload(game_dir / CACHE_NAME);
}

std::optional<PlanRecord> plan_folder(const Manifest& manifest, const fs::path& game_dir,
                                      HashCache& cache, const CheckFlags& flags,
                                      const StepHooks& hooks) {
    PlanOptions options;
    options.log = hooks.log;
    options.progress = hooks.plan_progress;
    options.cancel = hooks.cancel;
    options.delete_extra = flags.delete_extra;
    options.full = flags.full;
    // Workers, batch_reads and before_read keep their PlanOptions defaults here: only logging,
    // progress, cancel and the two flags come from outside.
    return plan_update(manifest, game_dir, cache, options);
}

ApplyResult apply_plan(const PlanRecord& plan, const Manifest& manifest, const fs::path& game_dir,
                       HashCache& cache, const CheckFlags& flags, const StepHooks& hooks) {
    ApplyOptions options;
    options.log = hooks.log;
    options.progress = hooks.apply_progress;
    options.cancel = hooks.cancel;
    options.delete_extra = flags.delete_extra;
    options.on_phase = hooks.on_phase;
    options.jobs = flags.jobs;
    options.retry = DEFAULT_RETRY;
    options.rate_limit = flags.rate_limit;
    // Resuming partial downloads is always on and retries are fixed, so only jobs, rate limit and
    // delete_extra follow the config.
    options.resume = true;
    return apply_update(plan, manifest, game_dir, manifest.base_url(), cache, options);
}

std::optional<SelfUpdateInfo> launcher_offer(const Manifest& manifest, const fs::path& running) {
    return self_update_plan(manifest, running);
}

std::optional<std::string> update_launcher(const SelfUpdateInfo& offer, const fs::path& target,
                                           const CancelFlag* cancel) {
    // An empty target selects the apply_self_update overload that takes no target at all.
    if (target.empty()) return apply_self_update(offer, {}, {}, cancel);
    return apply_self_update(offer, target, {}, {}, cancel);
}

}  // namespace vel
