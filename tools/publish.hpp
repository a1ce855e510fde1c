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
    // The game's executable, a published file's relative path (the manifest's launcher.exe);
    // empty: none named, MAIN then searches the top of the player's folder.
    std::string exe;
    // Publish over an earlier release in the same content folder, removing what only it listed.
    bool replace = false;
    // A chunk index for every file of at least delta::INDEX_THRESHOLD bytes.
    bool chunk_indexes = true;
};

struct GameFile {
    std::string path;  // relative, "/" separated, as the launcher normalises it
    fs::path source;
    std::string sha256;
    std::uint64_t size = 0;
    std::string bundle;  // bundle path when a bundle carries it, else empty
    // Its chunk index, when it has one: digest and size of the index file.
    std::string index_sha256;
    std::uint64_t index_size = 0;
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
    // The file MAIN starts: request.exe, else what its search would pick among the published
    // names at the top (empty: it finds none).
    std::string game_exe;
    // Where the launcher build was copied, relative to the content folder; empty when its
    // address lies outside base_url and the maintainer uploads it.
    std::string launcher_copy;
    // Every file written into the content folder, relative and sorted: the release record
    // (release_record.hpp). Whoever writes another file there adds it here, so that the next
    // release keeps it when it writes it again and removes it when it does not.
    std::vector<std::string> written;
    // Files of the earlier release removed by a replacing publish.
    std::vector<std::string> removed;
    std::vector<std::string> warnings;  // for the maintainer; nothing was refused
    std::string expires;                // as written; empty: none
};

// Every regular file of the folder that the launcher could install, sorted by relative path,
// with digest and size; links count as what they point at (walk_game). The launcher's own files
// (configuration, hash cache, entry source, executable, slide cache) are left out and named in
// `skipped` when given. With `problems`, every entry that cannot be published and every name
// a launcher would refuse or install under another name is added there as "path: why" and left
// out; without it, the first such entry throws PublishError.
std::vector<GameFile> scan_game(const fs::path& game_dir, std::vector<std::string>* skipped = {},
                                std::vector<std::string>* problems = {});

// "bundles/<subfolder with '/' as '_'>.zip".
std::string bundle_name(std::string_view subfolder);

// A deflated zip of (member name, source file) pairs with fixed times, so the same input gives
// the same bytes.
void write_zip(const fs::path& zip_path,
               const std::vector<std::pair<std::string, fs::path>>& members);

// Writes out_dir: every file under its relative path, the bundles, the chunk indexes
// (chunk-index/<sha256>.cidx), the launcher build when its
// address lies under base_url, manifest.json, when signing manifest.json.sig, and last the
// release record. Throws PublishError, before anything is written, for a bad subfolder, out_dir
// inside the game folder, an unusable key or expiry time, an earlier release in out_dir without
// `replace`, or a game players cannot install: the error names every offender (names a
// launcher refuses, names equal apart from letter case in one folder, names the content
// folder's own files take, an --exe that is not published, a launcher build carrying another
// version). Filesystem errors while writing pass through.
Published publish(const PublishRequest& request, const fs::path& out_dir);

}  // namespace vel::publish
