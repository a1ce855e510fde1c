// Publishing a game folder for the launcher: the manifest that describes it, every file under
// its relative path, and zip bundles of chosen subfolders. Used by vel_manifest, the demo, the
// tests and the benchmarks, so all of them publish content the same way.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vel::publish {

namespace fs = std::filesystem;

class PublishError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A launcher build to offer in `launcher_update`.
struct LauncherBuild {
    fs::path file;  // its digest and size go into the manifest
    std::string version;
    std::string url;
};

// Signing the manifest: manifest.json.sig beside it, and the members that protect a launcher
// from an older or stale manifest.
struct Signing {
    fs::path key_file;                   // Ed25519 private key, PEM
    std::optional<std::int64_t> serial;  // manifest_serial; default: the current Unix time
    std::string expires;  // "YYYY-MM-DDTHH:MM:SSZ" or a span ("30d"); empty: never expires
};

struct PublishRequest {
    fs::path game_dir;
    std::string base_url;
    std::string game_version;
    std::vector<std::string> bundles;  // subfolders of game_dir, each packed into one zip
    std::optional<LauncherBuild> launcher;
    std::string slides_url;  // empty: no slides_url member
    std::string channel;     // empty: no channel member
    std::optional<Signing> signing;
};

struct GameFile {
    std::string path;  // relative, "/" separated, as the launcher normalises it
    fs::path source;
    std::string sha256;
    std::uint64_t size = 0;
    std::string bundle;  // bundle path when a bundle carries it, else empty
};

struct Bundle {
    std::string path;  // relative to base_url, e.g. "bundles/data.zip"
    std::string subfolder;
    std::string sha256;
    std::uint64_t size = 0;
};

struct Published {
    nlohmann::ordered_json manifest;
    std::vector<GameFile> files;
    std::vector<Bundle> bundles;
    std::vector<std::string> skipped;  // relative paths left out (launcher's own files)
    // When signed: the public key as a launcher pins it, and the serial written.
    std::string public_key;
    std::int64_t serial = 0;
    std::string expires;  // as written; empty: none
};

// Every regular file of the folder that the launcher could install, sorted by relative path,
// with digest and size; links count as what they point at (walk_game). The launcher's own files
// (configuration, hash cache, entry source, executable, slide cache) are left out and named in
// `skipped` when given.
std::vector<GameFile> scan_game(const fs::path& game_dir, std::vector<std::string>* skipped = {});

// "bundles/<subfolder with '/' as '_'>.zip".
std::string bundle_name(std::string_view subfolder);

// A deflated zip of (member name, source file) pairs with fixed times, so the same input gives
// the same bytes.
void write_zip(const fs::path& zip_path,
               const std::vector<std::pair<std::string, fs::path>>& members);

// Writes out_dir: manifest.json, every file under its relative path, the bundles, and when
// signing manifest.json.sig. Throws PublishError (bad subfolder, out_dir inside the game folder,
// unusable key or expiry time) or filesystem errors.
Published publish(const PublishRequest& request, const fs::path& out_dir);

}  // namespace vel::publish
