// Times the phases of a check inside one process: manifest fetch and parse, hash cache load,
// planning (cold, warm, full) and the cache save, so a slow whole-process check can be
// attributed.
//
//   plan_bench MANIFEST_URL GAME_DIR [WORKERS [PHASES]]
//
// PHASES: letters c (cold: no cache file), w (warm), f (full), s (cache save); default "cwwfs".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/config/constants.hpp"
#include "core/hashing/hash_cache.hpp"
#include "net/manifest.hpp"
#include "update/plan.hpp"

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plan_bench MANIFEST_URL GAME_DIR [WORKERS [PHASES]]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path game = argv[2];
    const fs::path cache_path = game / std::string(vel::CACHE_NAME);
    vel::PlanOptions options;
    if (argc > 3) options.workers = static_cast<unsigned>(std::atoi(argv[3]));
    const std::string phases = argc > 4 ? argv[4] : "cwwfs";

    auto t0 = std::chrono::steady_clock::now();
    const vel::Manifest manifest = vel::fetch_manifest(argv[1]);
    const vel::ManifestFiles& files = manifest.files();
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < files.size(); ++i) accepted += files.accepted(i) ? 1 : 0;
    // The elements are accepted while the document is read.
    std::printf("fetch_manifest        %7.3f s (%zu files, %zu accepted)\n", since(t0),
                files.size(), accepted);
    std::optional<vel::Json> tag;
    if (const vel::Json* version = manifest.game_version()) tag = *version;

    auto run = [&](const char* name, bool full, bool remove_cache) {
        if (remove_cache) fs::remove(cache_path);
        auto t = std::chrono::steady_clock::now();
        vel::HashCache cache(cache_path, tag);
        double load = since(t);
        options.full = full;
        t = std::chrono::steady_clock::now();
        auto plan = vel::plan_update(manifest, game, cache, options);
        double planned = since(t);
        std::printf("%-20s  load %7.3f s  plan+save %7.3f s  ok %lld need %zu\n", name, load,
                    planned, plan ? static_cast<long long>(plan->ok) : -1LL,
                    plan ? plan->need.size() : 0);
    };
    for (char phase : phases) {
        if (phase == 'c') run("cold", false, true);
        if (phase == 'w') run("warm", false, false);
        if (phase == 'f') run("full", true, false);
        if (phase != 's') continue;
        // Save alone: one put makes the cache dirty, so the whole file is written.
        vel::HashCache cache(cache_path, tag);
        cache.put("bench-marker", 1, 1, std::string(64, '0'));
        auto t = std::chrono::steady_clock::now();
        cache.save();
        std::printf("cache save            %7.3f s (%zu entries, %ju bytes)\n", since(t),
                    cache.size(), static_cast<std::uintmax_t>(fs::file_size(cache_path)));
        cache.drop("bench-marker");
        cache.save();
    }
    return 0;
}
