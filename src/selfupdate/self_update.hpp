// The launcher's own update: read the build on offer, stage and verify it beside the running
// launcher, and hand the swap to a detached helper script that runs after the launcher exits.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/run/cancel.hpp"
#include "core/run/log.hpp"
#include "net/download.hpp"
#include "net/manifest.hpp"
#include "vel/build_config.hpp"

namespace vel {

// This build's version, compared with the offer as plain text (never ordered).
inline constexpr std::string_view LAUNCHER_VERSION = build::LAUNCHER_VERSION;

using SelfUpdateInfo = LauncherOffer;

inline constexpr std::string_view SELF_UPDATE_READY_TEXT =
    "Launcher baru siap. Menutup dan membuka ulang.";

// The offer of the manifest's `launcher_update` block, or nothing when no update is due.
std::optional<SelfUpdateInfo> self_update_plan(const Manifest& manifest);

// The same, and nothing when the launcher file `running` (the running executable when empty)
// already is the offered build: its SHA-256 is the offer's. A build whose own version differs
// from the one the manifest announces would otherwise install itself again on every start.
std::optional<SelfUpdateInfo> self_update_plan(const Manifest& manifest,
                                               const std::filesystem::path& running);

// True when the file at `running` holds exactly the offered build (its size, when the offer
// gives one, then its SHA-256). A file that cannot be read is not the offered build.
bool is_offered_build(const SelfUpdateInfo& info, const std::filesystem::path& running);

// Downloads the build to "<target>.new" (verified), writes and starts the helper script. A
// broken download keeps "<target>.new" + resumable_suffix(sha256) for the next attempt, in
// this call or a later one; partial builds of other offers are removed.
// Nothing: the helper runs and the launcher should exit now. Otherwise the failure text: the
// download's own, or "gagal menyiapkan pembantu (...)" (the staged build is then removed).
// The target is the running executable.
std::optional<std::string> apply_self_update(const SelfUpdateInfo& info, const LogSink& log = {},
                                             const ByteCallback& on_bytes = {},
                                             const CancelFlag* cancel = nullptr);

// The same against an explicit launcher file (absolute), for tests and tools.
std::optional<std::string> apply_self_update(const SelfUpdateInfo& info,
                                             const std::filesystem::path& target,
                                             const LogSink& log = {},
                                             const ByteCallback& on_bytes = {},
                                             const CancelFlag* cancel = nullptr);

}  // namespace vel
