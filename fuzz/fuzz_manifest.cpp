// Manifest reading and acceptance on arbitrary bodies: every element rule, the bundle index, the
// listed paths and the launcher offer must cope with any JSON value, and what they accept is clean.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/manifest.hpp"
#include "update/bundles.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vel::Manifest manifest;
    try {
        manifest = vel::read_manifest(text);
    } catch (const vel::ManifestError&) {
        return 0;
    }
    const vel::ManifestFiles& files = manifest.files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!files.accepted(i)) continue;
        const vel::FileEntry entry = files.entry(i);
        if (entry.sha256.size() != 64 || entry.path.empty()) std::abort();
    }
    if (const vel::Json* bundles = vel::member(manifest.doc(), "bundles");
        bundles && bundles->is_array()) {
        for (const vel::Json& element : *bundles) (void)vel::accept_bundle_item(element);
    }
    (void)vel::bundle_index(manifest);
    (void)vel::listed_paths(manifest);
    for (const vel::BundleItem& item : manifest.bundles()) {
        if (item.sha256.size() != 64 || item.path.empty()) std::abort();
    }
    (void)manifest.launcher_offer("1.0.0");
    const std::string& base = manifest.base_url();
    (void)vel::download_address(base, "a/b c");
    return 0;
}
