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
    vel::Json manifest;
    try {
        manifest = vel::read_manifest(text);
    } catch (const vel::ManifestError&) {
        return 0;
    }
    if (const vel::Json* files = vel::member(manifest, "files"); files && files->is_array()) {
        for (const vel::Json& element : *files) {
            if (auto entry = vel::accept_file_item(element)) {
                if (entry->sha256.size() != 64 || entry->path.empty()) std::abort();
            }
            (void)vel::item_bundle(element);
        }
    }
    if (const vel::Json* bundles = vel::member(manifest, "bundles");
        bundles && bundles->is_array()) {
        for (const vel::Json& element : *bundles) (void)vel::accept_bundle_item(element);
    }
    (void)vel::bundle_index(manifest);
    (void)vel::listed_paths(manifest);
    (void)vel::accept_launcher_update(manifest, "1.0.0");
    const std::string base = vel::manifest_base_url(manifest);
    (void)vel::download_address(base, "a/b c");
    return 0;
}
