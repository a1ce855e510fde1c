// Manifests signed by the game's maintainers. With keys in force a manifest counts only when
// the Ed25519 signature served beside it (its address + ".sig") verifies over its exact bytes
// with one of the keys, before anything in it is read; a signed manifest must also carry a
// `manifest_serial` no lower than the highest one accepted in the game folder, and must not
// have passed its `expires`. Without keys manifests are taken as they come, as before.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_values.hpp"
#include "core/run/cancel.hpp"
#include "net/manifest.hpp"
#include "net/manifest_signature.hpp"

namespace vel {

// Every refusal's text begins so (the front ends put it after their failure prefix).
inline constexpr std::string_view MANIFEST_REFUSED = "Manifest ditolak: ";

// The largest signature file read: a line of 88 characters, with room for what is not one.
inline constexpr std::size_t SIGNATURE_MAX_BYTES = 4096;

struct ManifestTrust {
    // Keys are in force: every manifest must be signed. Also when none of the configured texts
    // is a key, so that a mistyped key refuses everything instead of turning the check off.
    bool in_force = false;
    std::vector<PublicKey> keys;
    // The state file of the highest accepted serial; empty: none is kept.
    std::filesystem::path serial_file;
};

// The keys in force: those of `pinned` (a comma-separated list, the build's
// MANIFEST_PUBLIC_KEYS) when it names any, else the configuration's `manifest_public_keys`
// (a list of the same texts; a single text counts as a list of one). `game_dir` holds the
// serial state.
ManifestTrust manifest_trust(std::string_view pinned, const Json* configured,
                             const std::filesystem::path& game_dir);
// The same with the keys pinned by this build.
ManifestTrust manifest_trust(const Json* configured, const std::filesystem::path& game_dir);

// The build's own pin list (may be empty).
std::string_view pinned_manifest_keys();

// fetch_manifest, and with keys in force the signature file and the checks of
// accept_signed_manifest. Refusals raise ManifestError with a text beginning MANIFEST_REFUSED.
Manifest fetch_trusted_manifest(std::string_view url, const ManifestTrust& trust,
                                const CancelFlag* cancel = nullptr);

// The checks on what was received: the signature over `body`, then the document, its serial
// against the state file and its expiry against `now`. Raises as fetch_trusted_manifest.
Manifest accept_signed_manifest(std::string_view body, std::string_view signature_file,
                                const ManifestTrust& trust,
                                std::chrono::system_clock::time_point now);

// The serial of an accepted signed manifest, remembered in the game folder once the launcher
// acts on it. Does nothing without keys in force; returns the failure text of the write.
std::optional<std::string> remember_manifest_serial(const ManifestTrust& trust,
                                                    const Manifest& manifest);

}  // namespace vel
