// Manifests signed by the game's maintainers. With keys in force a manifest counts only when
// the Ed25519 signature served beside it (signature_address) verifies over its exact bytes
// with one of the keys, before anything in it is read; a signed manifest must also carry a
// `manifest_serial` no lower than the highest one accepted in the game folder nor than the
// build's floor, and must not have passed its `expires`. Without keys manifests are taken as
// they come, as before. A launcher that names a channel takes only manifests of that channel.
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
    // The build's floor: no serial below it is taken, with or without a state file.
    std::int64_t min_serial = 0;
    // The one `channel` a manifest must name; empty: any channel or none.
    std::string channel;
    // A configured channel that is no text: every manifest is refused.
    bool channel_unusable = false;
};

// The keys in force: those of `pinned` (a comma-separated list, the build's
// MANIFEST_PUBLIC_KEYS) when it names any, else the configuration's `manifest_public_keys`
// whenever it is there and not null, whatever its value (a list of the same texts; a single
// text counts as a list of one; [], "", false or 0 hold no key and so refuse every manifest).
// `game_dir` holds the serial state.
ManifestTrust manifest_trust(std::string_view pinned, const Json* configured,
                             const std::filesystem::path& game_dir);
// The same with the keys, serial floor and channel of this build; the configuration's
// `manifest_channel` (a text; empty: none) when the build names no channel.
ManifestTrust manifest_trust(const Json* configured, const std::filesystem::path& game_dir,
                             const Json* configured_channel = nullptr);

// The build's own pin list (may be empty).
std::string_view pinned_manifest_keys();

// The signature file's address: the manifest's with ".sig" at the end of its path, before any
// "?query"; a "#fragment" is dropped (it is never sent).
std::string signature_address(std::string_view manifest_url);

// What the checks found, for the front ends to tell: the key that verified and the serial, and
// what they should warn of.
struct TrustReport {
    bool in_force = false;
    std::string key;  // pin text of the key that verified
    std::int64_t serial = 0;
    std::vector<std::string> warnings;
};

// fetch_manifest, and with keys in force the signature file and the checks of
// accept_signed_manifest, then the channel check. Manifest and signature together must have
// arrived within `deadline`. Refusals raise ManifestError with a text beginning
// MANIFEST_REFUSED; `report`, when given, learns what was trusted.
Manifest fetch_trusted_manifest(std::string_view url, const ManifestTrust& trust,
                                const CancelFlag* cancel = nullptr, TrustReport* report = nullptr,
                                std::chrono::milliseconds deadline = MANIFEST_DEADLINE);

// The checks on what was received: the signature over `body`, then the document, its serial
// against the build's floor and the state file, its expiry against `now` and its channel.
// Raises as fetch_trusted_manifest.
Manifest accept_signed_manifest(std::string_view body, std::string_view signature_file,
                                const ManifestTrust& trust,
                                std::chrono::system_clock::time_point now,
                                TrustReport* report = nullptr);

// The channel check alone (also for unsigned manifests when a channel is named).
void check_manifest_channel(const Json& doc, const ManifestTrust& trust);

// The serial of an accepted signed manifest, remembered in the game folder once the launcher
// acts on it. Does nothing without keys in force, or when the game folder does not exist (a
// check of a folder not yet installed); returns the failure text of the write.
std::optional<std::string> remember_manifest_serial(const ManifestTrust& trust,
                                                    const Manifest& manifest);

}  // namespace vel
