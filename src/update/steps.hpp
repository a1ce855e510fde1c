// The steps of a check and an update that the command line and the window both take, in the
// order they take them: choose the manifest address, fetch it, (the window only) update the
// launcher, open the hash cache, plan, apply. Each front end adds only its own wording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/hashing/hash_cache.hpp"
#include "core/json/json_values.hpp"
#include "core/run/cancel.hpp"
#include "core/run/log.hpp"
#include "net/manifest.hpp"
#include "net/signed_manifest.hpp"
#include "selfupdate/self_update.hpp"
#include "update/apply.hpp"
#include "update/plan.hpp"

namespace vel {

// Where the manifest address came from.
enum class ManifestSource { Argument, ConfigFile, BuiltIn };

struct ManifestChoice {
    Json url;  // a text, except for a configured value of another kind
    ManifestSource source = ManifestSource::BuiltIn;
    std::string source_text;  // how the command line names the source
};

// The first that applies: a non-empty `argument` (the command line's --manifest-url), the
// configuration's `manifest_url` when set, the built-in address. `here` is the launcher's
// folder, named in the source text of a configured address. Nothing is trimmed.
ManifestChoice choose_manifest(const Config& cfg, const std::filesystem::path& here,
                               std::optional<std::string_view> argument = std::nullopt);

// The signing keys in force for a check of `game_dir` (the build's, else the configuration's
// manifest_public_keys) with the folder's serial state and the channel (the build's, else the
// configuration's manifest_channel); no keys in force: unsigned manifests.
ManifestTrust read_trust(const Config& cfg, const std::filesystem::path& game_dir);

// Fetches the chosen manifest. A chosen value that is not a text names no address and fails
// like a refused one (ManifestError); otherwise as fetch_trusted_manifest: with keys in force a
// manifest whose signature, serial or expiry does not hold is refused before it is read.
Manifest fetch_chosen_manifest(const ManifestChoice& choice, const ManifestTrust& trust,
                               const CancelFlag* cancel = nullptr, TrustReport* report = nullptr);

// What the launcher trusted, in one line: the first characters of the key that verified the
// manifest and its serial, or that no keys are in force.
std::string trust_text(const TrustReport& report);

// Remembers the accepted manifest's serial in the game folder, once the front end holds the
// folder and acts on the manifest. A failure to write is not fatal (the folder is only less
// protected against a rollback) but is returned as a warning to show.
std::optional<std::string> accept_manifest(const ManifestTrust& trust, const Manifest& manifest);

// The configuration's switches of a check; the command line may add its own options on top.
struct CheckFlags {
    bool delete_extra = false;              // also delete files the manifest does not list
    bool full = false;                      // ignore the hash cache, hash every listed file
    unsigned jobs = DEFAULT_DOWNLOAD_JOBS;  // downloads at once
    std::uint64_t rate_limit = 0;           // bytes a second for the whole run; 0: no cap
};
CheckFlags read_flags(const Config& cfg);

// The game folder's hash cache, bound to the manifest's game_version (unbound when the
// manifest has none). The second form uses the file as read ahead of the manifest.
std::unique_ptr<HashCache> open_hash_cache(const std::filesystem::path& game_dir,
                                           const Manifest& manifest);
std::unique_ptr<HashCache> open_hash_cache(HashCache::Preloaded file, const Manifest& manifest);
// Reads the cache file ahead, while the manifest is still on its way.
HashCache::Preloaded preload_hash_cache(const std::filesystem::path& game_dir);

// What a front end hears from planning and applying. Every member may be left empty.
struct StepHooks {
    LogSink log;
    ProgressFn plan_progress;
    ApplyProgressFn apply_progress;
    PhaseFn on_phase;
    const CancelFlag* cancel = nullptr;
};

// Compares the folder with the manifest. Nothing when the cancel flag stopped it.
std::optional<PlanRecord> plan_folder(const Manifest& manifest,
                                      const std::filesystem::path& game_dir, HashCache& cache,
                                      const CheckFlags& flags, const StepHooks& hooks);

// Carries out a plan, downloading from the manifest's base address.
ApplyResult apply_plan(const PlanRecord& plan, const Manifest& manifest,
                       const std::filesystem::path& game_dir, HashCache& cache,
                       const CheckFlags& flags, const StepHooks& hooks);

// The launcher build the manifest offers when it differs from this one, or nothing: another
// version, and content other than the launcher file `running` (the running executable when
// empty) holds. The one decision every front end takes.
std::optional<SelfUpdateInfo> launcher_offer(const Manifest& manifest,
                                             const std::filesystem::path& running = {});

// Stages the offered build beside `target` (the running executable when empty) and starts the
// helper that swaps it in once this process has ended. Nothing: the caller must now exit.
// Otherwise the failure text (a cancel gives "dibatalkan").
std::optional<std::string> update_launcher(const SelfUpdateInfo& offer,
                                           const std::filesystem::path& target,
                                           const CancelFlag* cancel);

}  // namespace vel
