#include "update/steps.hpp"

#include <utility>

#include "core/config/constants.hpp"
#include "net/manifest.hpp"
#include "platform/platform.hpp"
#include "vel/build_config.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

// The hash cache's tag: the manifest's game_version unchanged, none when absent or null.
std::optional<Json> cache_tag(const Manifest& manifest) {
    const Json* version = member(manifest.doc(), "game_version");
    if (!version || version->is_null()) return std::nullopt;
    return *version;
}

}  // namespace

ManifestChoice choose_manifest(const Config& cfg, const fs::path& here,
                               std::optional<std::string_view> argument) {
    if (argument && !argument->empty())
        return {std::string(*argument), ManifestSource::Argument, "argumen --manifest-url"};
    if (const Json* configured = config_value(cfg, "manifest_url"); is_set(configured)) {
        return {*configured, ManifestSource::ConfigFile,
                "launcher.cfg.json di " + platform::utf8_path(here)};
    }
    return {std::string(build::MANIFEST_URL), ManifestSource::BuiltIn,
            "bawaan program (MANIFEST_URL)"};
}

Manifest fetch_chosen_manifest(const ManifestChoice& choice, const CancelFlag* cancel) {
    if (!choice.url.is_string()) throw ManifestError(std::string(MANIFEST_URL_TEXT));
    return fetch_manifest(choice.url.get_ref<const std::string&>(), cancel);
}

CheckFlags read_flags(const Config& cfg) {
    return {config_flag(cfg, "delete_extra"), config_flag(cfg, "full_verify")};
}

std::unique_ptr<HashCache> open_hash_cache(const fs::path& game_dir, const Manifest& manifest) {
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
    return apply_update(plan, manifest, game_dir, manifest_base_url(manifest.doc()), cache,
                        options);
}

std::optional<SelfUpdateInfo> launcher_offer(const Manifest& manifest) {
    return self_update_plan(manifest.doc());
}

std::optional<std::string> update_launcher(const SelfUpdateInfo& offer, const fs::path& target,
                                           const CancelFlag* cancel) {
    if (target.empty()) return apply_self_update(offer, {}, {}, cancel);
    return apply_self_update(offer, target, {}, {}, cancel);
}

}  // namespace vel
