// The address report of --urls: what a maintainer needs to see that base_url and the bundle
// names fit the files on the server.
#include <string>

#include "app/cli_steps.hpp"
#include "app/console.hpp"
#include "core/paths/paths.hpp"
#include "core/paths/url.hpp"
#include "net/manifest.hpp"

namespace vel {

namespace {

// Stands in for a path that cannot be used; encoded like a path so every line has one form.
constexpr std::string_view BAD_PATH_MARK = "(path tidak sah)";

void list_address(const std::string& base, std::string_view rel) {
    console::out_line("    " + display_url(download_address(base, rel)));
}

}  // namespace

int run_url_report(const Manifest& manifest) {
    const std::string& base = manifest.base_url();
    console::out_line("  base_url : " +
                      (base.empty() ? std::string("(KOSONG)") : display_url(base)));
    if (!check_url(base)) {
        console::out_line("  ! base_url tidak sah, harus http:// atau https://");
        return 1;
    }

    console::out_line();
    console::out_line("  Bundel:");
    for (const auto& path : manifest.bundle_paths())
        list_address(base, path ? std::string_view(*path) : BAD_PATH_MARK);

    console::out_line();
    console::out_line("  Tiga berkas pertama:");
    const ManifestFiles& files = manifest.files();
    for (std::size_t i = 0; i < files.size() && i < 3; ++i)
        list_address(base, files.path(i).value_or(BAD_PATH_MARK));

    console::out_line();
    console::out_line("  Uji satu per satu:");
    console::out_line("    curl -sI <URL> | head -1");
    return 0;
}

}  // namespace vel
