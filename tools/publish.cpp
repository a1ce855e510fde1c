#include "publish.hpp"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <system_error>
#include <unordered_set>

#include "core/config/constants.hpp"
#include "core/files/whole_file.hpp"
#include "core/hashing/sha256.hpp"
#include "core/paths/paths.hpp"
#include "core/paths/protect.hpp"
#include "game_walk.hpp"
#include "manifest_signing.hpp"
#include "platform/platform.hpp"
#include "signing_options.hpp"

namespace vel::publish {

namespace {

using ordered_json = nlohmann::ordered_json;

// The launcher refuses or ignores these names, so publishing them only makes noise: the names
// it always protects, its executable as built, and its slide cache.
bool is_launcher_own(const std::string& rel) {
    static const std::unordered_set<std::string> fixed = fixed_protected_names();
    const auto slash = rel.rfind('/');
    const std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (fixed.count(base) != 0) return true;
    if (base == "vel_launcher" || base == "vel_launcher.exe") return true;
    return rel.size() > SLIDE_DIR.size() && rel.compare(0, SLIDE_DIR.size(), SLIDE_DIR) == 0 &&
           rel[SLIDE_DIR.size()] == '/';
}

bool is_inside(const fs::path& inner, const fs::path& outer) {
    const auto rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

std::string zip_error_text(zip_t* za) {
    return zip_strerror(za);
}

// 2024-01-01 12:00 local time: a fixed stamp keeps the archive bytes reproducible.
std::time_t fixed_mtime() {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace

std::vector<GameFile> scan_game(const fs::path& game_dir, std::vector<std::string>* skipped) {
    std::vector<GameFile> files;
    for (auto& walked : walk_game(game_dir)) {
        const std::string& raw = walked.rel;
        const auto rel = safe_relpath(std::string_view(raw));
        if (!rel || is_launcher_own(*rel)) {
            if (skipped) skipped->push_back(raw);
            continue;
        }
        GameFile f;
        f.path = *rel;
        f.sha256 = sha256_file(walked.path);
        f.size = fs::file_size(walked.path);
        f.source = std::move(walked.path);
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(),
              [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
    if (skipped) std::sort(skipped->begin(), skipped->end());
    return files;
}

std::string bundle_name(std::string_view subfolder) {
    std::string name(subfolder);
    std::replace(name.begin(), name.end(), '/', '_');
    return "bundles/" + name + ".zip";
}

void write_zip(const fs::path& zip_path,
               const std::vector<std::pair<std::string, fs::path>>& members) {
    if (zip_path.has_parent_path()) fs::create_directories(zip_path.parent_path());
    int err = 0;
    zip_t* za = zip_open(platform::utf8_path(zip_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw PublishError("cannot create " + platform::utf8_path(zip_path) + ": " + text);
    }
    const auto fail = [&](const std::string& what) {
        const std::string text = what + ": " + zip_error_text(za);
        zip_discard(za);
        throw PublishError(text);
    };
    const std::time_t stamp = fixed_mtime();
    for (const auto& [name, source] : members) {
        zip_source_t* src = zip_source_file(za, platform::utf8_path(source).c_str(), 0, -1);
        if (!src) fail("cannot read " + platform::utf8_path(source));
        const zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            zip_source_free(src);
            fail("cannot add " + name);
        }
        const auto index = static_cast<zip_uint64_t>(idx);
        if (zip_set_file_compression(za, index, ZIP_CM_DEFLATE, 9) < 0 ||
            zip_file_set_mtime(za, index, stamp, 0) < 0 ||
            zip_file_set_external_attributes(za, index, 0, ZIP_OPSYS_UNIX, 0100644u << 16) < 0)
            fail("cannot set up " + name);
    }
    if (zip_close(za) < 0) fail("cannot write " + platform::utf8_path(zip_path));
}

Published publish(const PublishRequest& request, const fs::path& out_dir) {
    const fs::path game = normal_absolute(request.game_dir);
    const fs::path out = normal_absolute(out_dir);
    if (!fs::is_directory(game)) throw PublishError("not a folder: " + platform::utf8_path(game));
    if (out == game || is_inside(out, game) || is_inside(game, out))
        throw PublishError("the content folder must lie outside the game folder");

    // A key, time or channel that cannot be used stops the run before anything is written.
    if (!request.channel.empty()) check_channel_name(request.channel);
    std::optional<SigningKey> key;
    std::string expires;
    if (request.signing) {
        key = SigningKey::load(request.signing->key_file);
        if (!request.signing->expires.empty()) {
            expires = expiry_time(request.signing->expires,
                                  static_cast<std::int64_t>(std::time(nullptr)));
        }
        if (request.signing->serial && *request.signing->serial < 0)
            throw PublishError("manifest_serial must not be negative");
    }

    Published result;
    result.files = scan_game(game, &result.skipped);

    // Bundles: each chosen subfolder's files, in the order the maintainer named them.
    for (const auto& wanted : request.bundles) {
        const auto sub = safe_relpath(std::string_view(wanted));
        if (!sub) throw PublishError("bad bundle folder: " + wanted);
        Bundle bundle;
        bundle.path = bundle_name(*sub);
        bundle.subfolder = *sub;
        std::vector<std::pair<std::string, fs::path>> members;
        for (auto& f : result.files) {
            if (f.path.rfind(*sub + "/", 0) != 0) continue;
            if (!f.bundle.empty())
                throw PublishError(f.path + " would lie in two bundles: " + f.bundle + ", " +
                                   bundle.path);
            f.bundle = bundle.path;
            members.emplace_back(f.path, f.source);
        }
        if (members.empty()) throw PublishError("bundle folder holds no files: " + *sub);
        const fs::path zip_path = out / platform::path_from_utf8(bundle.path);
        write_zip(zip_path, members);
        bundle.sha256 = sha256_file(zip_path);
        bundle.size = fs::file_size(zip_path);
        result.bundles.push_back(std::move(bundle));
    }

    // Every file also lies singly under its relative path, for downloads one by one.
    for (const auto& f : result.files) {
        const fs::path target = out / platform::path_from_utf8(f.path);
        fs::create_directories(target.parent_path());
        // Removed first: mingw's copy_file refuses an existing target even when told to
        // overwrite it.
        fs::remove(target);
        fs::copy_file(f.source, target);
    }

    ordered_json& m = result.manifest;
    m["game_version"] = request.game_version;
    m["total_files"] = result.files.size();
    m["base_url"] = request.base_url;
    ordered_json files = ordered_json::array();
    for (const auto& f : result.files) {
        ordered_json item;
        item["path"] = f.path;
        item["sha256"] = f.sha256;
        item["size"] = f.size;
        if (!f.bundle.empty()) item["bundle"] = f.bundle;
        files.push_back(std::move(item));
    }
    m["files"] = std::move(files);
    ordered_json bundles = ordered_json::array();
    for (const auto& b : result.bundles)
        bundles.push_back({{"path", b.path}, {"sha256", b.sha256}, {"size", b.size}});
    m["bundles"] = std::move(bundles);
    if (request.launcher) {
        const auto& l = *request.launcher;
        m["launcher_update"] = {{"version", l.version},
                                {"url", l.url},
                                {"sha256", sha256_file(l.file)},
                                {"size", fs::file_size(l.file)}};
    }
    if (!request.slides_url.empty()) m["slides_url"] = request.slides_url;
    if (!request.channel.empty()) m["channel"] = request.channel;
    if (key) {
        // The current time grows by itself from one publishing to the next.
        result.serial =
            request.signing->serial.value_or(static_cast<std::int64_t>(std::time(nullptr)));
        m["manifest_serial"] = result.serial;
        if (!expires.empty()) m["expires"] = expires;
        result.expires = expires;
        result.public_key = key->public_key_pin();
    }

    fs::create_directories(out);
    const std::string bytes = m.dump(2) + "\n";
    // Replaced whole: a launcher fetching it meanwhile gets the old manifest or the new one.
    if (auto failure = write_whole_file(out / "manifest.json", bytes))
        throw PublishError("cannot write manifest.json: " + *failure);
    if (key) {
        // Over the exact bytes served. Until it is replaced too, a launcher that fetches the new
        // manifest with the old signature refuses it and is right on its next check.
        if (auto failure =
                write_whole_file(out / "manifest.json.sig", signature_file_text(key->sign(bytes))))
            throw PublishError("cannot write manifest.json.sig: " + *failure);
    }
    return result;
}

}  // namespace vel::publish
