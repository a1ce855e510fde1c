#include "core/files/inside_folder.hpp"

#include <system_error>

#include "platform/platform.hpp"

namespace vel {

namespace fs = std::filesystem;

namespace {

std::string link_failure(std::string_view folder) {
    return "'" + std::string(folder) +
           "' adalah tautan, tidak diikuti|ada tautan di dalam folder game";
}

std::string folder_failure(const std::string& why) {
    return "folder tidak bisa dibuat (" + why + ")|folder tujuan tidak bisa dibuat";
}

// Calls `step(path, rel_prefix)` for every folder above the last segment of `rel`, top down;
// stops at the first failure text it returns.
template <class Step>
std::optional<std::string> each_folder(const fs::path& root, std::string_view rel, Step step) {
    fs::path at = root;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = rel.find('/', start);
        if (slash == std::string_view::npos) return std::nullopt;
        at /= platform::path_from_utf8(rel.substr(start, slash - start));
        if (auto failure = step(at, rel.substr(0, slash))) return failure;
        start = slash + 1;
    }
}

}  // namespace

std::optional<std::string> prepare_folders(const fs::path& root, std::string_view rel) {
    return each_folder(
        root, rel, [](const fs::path& at, std::string_view shown) -> std::optional<std::string> {
            if (platform::is_link(at)) return link_failure(shown);
            if (auto failure = platform::make_folder(at)) {
                // Made by someone else in the meantime as a link.
                if (platform::is_link(at)) return link_failure(shown);
                return folder_failure(*failure);
            }
            return std::nullopt;
        });
}

std::optional<std::string> link_on_way(const fs::path& root, std::string_view rel) {
    return each_folder(
        root, rel, [](const fs::path& at, std::string_view shown) -> std::optional<std::string> {
            if (platform::is_link(at)) return link_failure(shown);
            return std::nullopt;
        });
}

std::optional<std::string> delete_inside(const fs::path& root, std::string_view rel,
                                         const fs::path& full) {
    // A folder on the way that turned into a link since it was looked at: nothing is deleted
    // through it.
    if (auto error = link_on_way(root, rel)) return error->substr(0, error->find('|'));
    std::error_code ec;
    const auto status = fs::symlink_status(full, ec);
    if (ec) return ec.message();
    if (!fs::exists(status))
        return std::make_error_code(std::errc::no_such_file_or_directory).message();
    if (fs::is_directory(status)) return std::make_error_code(std::errc::is_a_directory).message();
    if (!fs::remove(full, ec) || ec)
        return ec ? ec.message()
                  : std::make_error_code(std::errc::no_such_file_or_directory).message();
    return std::nullopt;
}

void remove_emptied_folders(const fs::path& root, std::string_view rel) {
    for (auto slash = rel.rfind('/'); slash != std::string_view::npos && slash > 0;
         slash = rel.rfind('/', slash - 1)) {
        const std::string_view folder = rel.substr(0, slash);
        if (link_on_way(root, folder)) return;
        const fs::path full = root / platform::path_from_utf8(folder);
        std::error_code ec;
        if (platform::is_link(full) || !fs::is_directory(fs::symlink_status(full, ec)) || ec)
            return;
        if (!fs::is_empty(full, ec) || ec) return;
        // Removes an empty folder only: a file put there meanwhile makes it fail.
        if (!fs::remove(full, ec) || ec) return;
    }
}

}  // namespace vel
