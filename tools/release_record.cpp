/*
 * Reads what an earlier release left in a content folder, writes the new release's record, and
 * removes files that only the earlier release published. read_earlier_release prefers the record's
 * "files" list. When the record is absent or unusable, it rebuilds the list from manifest.json's
 * "files" and "bundles" paths, plus the manifest and its signature. remove_left_over compares that
 * list with the paths just written and removes only regular files reached without passing through
 * a link. write_release_record stores the new list, so the next read can use the record without
 * the manifest.
 */
#include "release_record.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/files/whole_file.hpp"
#include "core/paths/paths.hpp"
#include "platform/platform.hpp"

namespace vel::publish {

namespace fs = std::filesystem;

namespace {

// The document in `file`, or discarded when it cannot be read or parsed.
nlohmann::json read_json(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nlohmann::json(nlohmann::json::value_t::discarded);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions off, malformed text also yields a discarded value, so callers only test
    // is_object() or is_array() and never need to catch.
    return nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
}

// The `path` texts of an array's objects.
void add_paths(const nlohmann::json& items, std::vector<std::string>& out) {
    // Anything but an array adds nothing, including the null that json::value returns for a
    // missing key; entries without a string "path" are skipped silently.
    if (!items.is_array()) return;
    for (const auto& item : items)
        if (item.is_object() && item.contains("path") && item["path"].is_string())
            out.push_back(item["path"].get<std::string>());
}

}  // namespace

std::optional<EarlierRelease> read_earlier_release(const fs::path& out) {
    std::error_code ec;
    const fs::path record = out / platform::path_from_utf8(RECORD_NAME);
    const fs::path manifest_file = out / "manifest.json";
    // symlink_status counts a dangling link as present, so a record that is a broken link still
    // avoids the nullopt return and then simply fails to parse.
    const bool has_record = fs::exists(fs::symlink_status(record, ec));
    if (!has_record && !fs::exists(fs::symlink_status(manifest_file, ec))) return std::nullopt;

    EarlierRelease earlier;
    const nlohmann::json manifest = read_json(manifest_file);
    if (manifest.is_object() && manifest.contains("game_version") &&
        manifest["game_version"].is_string())
        earlier.game_version = manifest["game_version"].get<std::string>();
    // A record that exists but is not an object with a "files" array falls through to the manifest
    // branch, just like having no record at all.
    const nlohmann::json listed = has_record ? read_json(record) : nlohmann::json();
    if (listed.is_object() && listed.contains("files") && listed["files"].is_array()) {
        for (const auto& f : listed["files"])
            if (f.is_string()) earlier.files.push_back(f.get<std::string>());
    } else if (manifest.is_object()) {
        // The manifest and its signature are added by hand because add_paths only collects entries
        // found under "files" and "bundles".
        earlier.files = {"manifest.json", "manifest.json.sig"};
        add_paths(manifest.value("files", nlohmann::json()), earlier.files);
        add_paths(manifest.value("bundles", nlohmann::json()), earlier.files);
    }
    // If neither the record nor the manifest is a usable object, files and game_version stay
    // empty, yet a value is still returned because one of the two paths existed.
    return earlier;
}

std::optional<std::string> write_release_record(const fs::path& out,
                                                const std::vector<std::string>& written) {
    // For written = {"a.pak"}, dump(1) indents by one space and gives {\n "files": [\n  "a.pak"\n
    // ]\n}\n.
    const nlohmann::ordered_json doc = {{"files", written}};
    return write_whole_file(out / platform::path_from_utf8(RECORD_NAME), doc.dump(1) + "\n");
}

std::vector<std::string> remove_left_over(const fs::path& out, const EarlierRelease& earlier,
                                          const std::vector<std::string>& written,
                                          std::vector<std::string>& failures) {
    // Comparison is exact text between the written paths and what safe_relpath returns for each
    // earlier entry.
    const std::unordered_set<std::string> keep(written.begin(), written.end());
    std::vector<std::string> removed;
    std::vector<fs::path> folders;
    for (const auto& listed : earlier.files) {
        // A record or manifest is the maintainers' own, but a path that leaves the folder is
        // never followed.
        const auto rel = safe_relpath(listed);
        // The record is never removed, even if an earlier record listed itself, because
        // write_release_record replaces it.
        if (!rel || keep.count(*rel) != 0 || *rel == RECORD_NAME) continue;
        const auto target = resolve_in(out, platform::path_from_utf8(*rel));
        if (!target) continue;
        // Not through a link: a link in the chain might lead out of the content folder.
        bool linked = false;
        // Each folder between the target and out is checked, with out itself excluded.
        // has_relative_path stops the climb at the root if the target does not lie under out.
        for (fs::path at = target->parent_path(); at != out && at.has_relative_path();
             at = at.parent_path())
            linked = linked || platform::is_link(at);
        std::error_code ec;
        const auto st = fs::symlink_status(*target, ec);
        // symlink_status does not follow a final link, so a link file, a folder or a missing entry
        // all fail is_regular_file and are left alone.
        if (linked || !fs::is_regular_file(st)) continue;
        // fs::remove returns false with no error code when the entry is already gone, hence the
        // fallback text.
        if (!fs::remove(*target, ec) || ec) {
            failures.push_back(*rel + ": " + (ec ? ec.message() : "not removed"));
            continue;
        }
        removed.push_back(*rel);
        folders.push_back(target->parent_path());
    }
    // Deepest first, so that a folder emptied by its subfolder's removal goes too.
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        // Longer native paths come first, so a subfolder is always handled before its parent,
        // whose path is shorter.
        return a.native().size() > b.native().size();
    });
    for (const auto& folder : folders) {
        for (fs::path at = folder; at != out && at.has_relative_path(); at = at.parent_path()) {
            std::error_code ec;
            // The climb stops at the first folder that is not empty, cannot be examined or cannot
            // be removed. A folder already removed through an earlier entry makes is_empty report
            // an error and ends that climb.
            if (!fs::is_empty(at, ec) || ec || !fs::remove(at, ec)) break;
        }
    }
    // Sorted so the caller receives the same order whatever order the earlier list had.
    std::sort(removed.begin(), removed.end());
    return removed;
}

}  // namespace vel::publish
