#include "app/cli.hpp"

#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include "app/cli_steps.hpp"
#include "app/console.hpp"
#include "app/options.hpp"
#include "core/config/config.hpp"
#include "core/config/constants.hpp"
#include "core/files/folder_lock.hpp"
#include "core/json/json_values.hpp"
#include "core/paths/paths.hpp"
#include "core/paths/url.hpp"
#include "net/manifest.hpp"
#include "platform/platform.hpp"
#include "update/steps.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

// Absolute and normalised, like the folder a maintainer means; no trailing separator.
fs::path resolve_game_dir(const CliOptions& options, const fs::path& here) {
    return normal_absolute((options.game_dir && !options.game_dir->empty())
                               ? platform::path_from_utf8(*options.game_dir)
                               : here);
}

std::optional<Manifest> fetch(const ManifestChoice& src, const ManifestTrust& trust,
                              TrustReport& report, std::string& failure) {
    try {
        return fetch_chosen_manifest(src, trust, nullptr, &report);
    } catch (const std::exception& e) {
        failure = e.what();
        return std::nullopt;
    }
}

// An update may be the folder's first: the folder and every missing one above it are made
// before anything else happens there (its lock included). The failure text, or nothing.
std::optional<std::string> make_game_folder(const fs::path& game_dir) {
    std::error_code ec;
    fs::create_directories(game_dir, ec);
    if (!ec) return std::nullopt;
    return ec.message() + ": '" + platform::utf8_path(game_dir) + "'";
}

std::string version_field(const Json* value) {
    return value ? text_form(*value) : "?";
}

}  // namespace

int main_cli(const std::vector<std::string>& args) {
    const ParseResult parsed = parse_options(args);
    if (parsed.kind == ParseResult::Kind::Help) {
        console::out_raw(help_text());
        return 0;
    }
    // A studio checks a build before it offers it, on any machine: no folder, no network.
    if (parsed.kind == ParseResult::Kind::Version) {
        console::out_raw(version_text());
        return 0;
    }
    if (parsed.kind == ParseResult::Kind::Error) {
        console::err_raw(error_text(parsed.error));
        return 2;
    }
    const CliOptions& options = parsed.options;

    const fs::path here = app_dir();
    const Config cfg = load_config(here);
    const ManifestChoice src = choose_manifest(cfg, here, options.manifest_url);
    const fs::path game_dir = resolve_game_dir(options, here);

    console::out_line("  manifest : " + display_url(text_form(src.url)));
    console::out_line("  sumber   : " + src.source_text);
    console::out_line("  folder   : " + platform::utf8_path(game_dir));

    std::error_code ec;
    if (fs::is_regular_file(game_dir / LAUNCHER_SOURCE_NAME, ec)) {
        console::out_line(
            "  ! Folder itu berisi vel_launcher, jadi kemungkinan besar folder alat, bukan folder "
            "game.");
        console::out_line("    Tambahkan --game-dir \"D:\\folder\\game\" kalau salah.");
    }

    // The hash cache file is read while the manifest downloads; the manifest's version decides
    // afterwards whether its entries count.
    std::future<HashCache::Preloaded> cache_file;
    if (!options.urls) cache_file = std::async(std::launch::async, preload_hash_cache, game_dir);

    // With signing keys in force a refused manifest ends here, before anything of it is read.
    const ManifestTrust trust = read_trust(cfg, game_dir);
    TrustReport trusted;
    std::string failure;
    const std::optional<Manifest> manifest = fetch(src, trust, trusted, failure);
    if (!manifest) {
        console::err_line("  Gagal mengambil manifest: " + failure);
        console::err_line("  Alamat itu berasal dari: " + src.source_text);
        if (src.source == ManifestSource::ConfigFile) {
            console::err_line(
                "  Kalau alamat itu tidak kamu kenali, hapus berkas launcher.cfg.json di folder "
                "tersebut,");
            console::err_line("  atau timpa sekali ini dengan --manifest-url <alamat>.");
        }
        return 1;
    }

    console::out_line("  versi    : " + version_field(manifest->game_version()) + "  (" +
                      version_field(manifest->total_files()) + " berkas)");
    // The address report stays as it was; a check says what it trusted.
    if (options.urls) return run_url_report(*manifest);

    console::out_line("  tanda    : " + trust_text(trusted));
    for (const auto& warning : trusted.warnings) console::out_line("  ! " + warning);

    // A check changes nothing on disk: a missing folder stays missing and every file in it is
    // reported missing.
    if (options.update && !options.check) {
        if (auto failure = make_game_folder(game_dir)) {
            console::err_line("  Folder game tidak bisa dibuat: " + *failure);
            return 1;
        }
    }

    // One launcher at a time on a folder, for the whole check and repair. A folder where no
    // lock file can be made (missing, read-only) is checked all the same: nobody can write
    // there either.
    const FolderLock lock(game_dir);
    if (lock.busy()) {
        console::err_line("  " + std::string(FOLDER_BUSY_TEXT));
        return 1;
    }
    if (auto warning = accept_manifest(trust, *manifest)) console::out_line("  ! " + *warning);
    return run_check_repair(*manifest, game_dir, cfg, options, cache_file.get());
}

}  // namespace vel
