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
#include "core/paths/portable_names.hpp"
#include "core/paths/protect.hpp"
#include "delta/chunk_index.hpp"
#include "game_walk.hpp"
#include "installable.hpp"
#include "launcher_offer.hpp"
#include "manifest_signing.hpp"
#include "net/manifest.hpp"
#include "net/manifest_serial.hpp"
#include "platform/platform.hpp"
#include "release_record.hpp"
#include "signing_options.hpp"
#include "update/game_exe.hpp"

namespace vel::publish {

namespace {

using ordered_json = nlohmann::ordered_json;

// The launcher refuses or ignores these names, so publishing them only makes noise: the names
// it always protects, its executable as built, and its slide cache.
// Compared as the launcher compares them, without regard to ASCII letter case.
bool is_launcher_own(const std::string& rel) {
    static const std::unordered_set<std::string> fixed = fixed_protected_names();
    const auto slash = rel.rfind('/');
    const std::string base = slash == std::string::npos ? rel : rel.substr(slash + 1);
    for (const auto& name : fixed)
        if (equals_ignoring_ascii_case(base, name)) return true;
    if (equals_ignoring_ascii_case(base, "vel_launcher") ||
        equals_ignoring_ascii_case(base, "vel_launcher.exe"))
        return true;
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

std::vector<GameFile> scan_game(const fs::path& game_dir, std::vector<std::string>* skipped,
                                std::vector<std::string>* problems) {
    std::vector<std::string> found;
    std::vector<GameFile> files;
    for (auto& walked : walk_game(game_dir, &found)) {
        const std::string& raw = walked.rel;
        if (auto why = name_refusal(raw)) {
            found.push_back(std::move(*why));
            continue;
        }
        if (is_launcher_own(raw)) {
            if (skipped) skipped->push_back(raw);
            continue;
        }
        GameFile f;
        f.path = raw;
        f.sha256 = sha256_file(walked.path);
        f.size = fs::file_size(walked.path);
        f.source = std::move(walked.path);
        files.push_back(std::move(f));
    }
    std::sort(files.begin(), files.end(),
              [](const GameFile& a, const GameFile& b) { return a.path < b.path; });
    if (skipped) std::sort(skipped->begin(), skipped->end());
    if (problems) {
        problems->insert(problems->end(), found.begin(), found.end());
    } else if (!found.empty()) {
        throw PublishError(nothing_published(std::move(found)));
    }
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

namespace {

// The files the content folder holds beside the game's, and the temporary names they are
// written through: a game file under one of them would be overwritten, or would stop the write.
std::vector<OwnPath> own_paths(const std::string& launcher_copy) {
    std::vector<OwnPath> own;
    for (const std::string_view name :
         {std::string_view("manifest.json"), std::string_view("manifest.json.sig"), RECORD_NAME}) {
        own.push_back({std::string(name), false});
        own.push_back({std::string(name) + ".tmp", false});
    }
    own.push_back({"bundles", true});
    own.push_back({"chunk-index", true});
    if (!launcher_copy.empty()) own.push_back({launcher_copy, false});
    return own;
}

// --exe: a published file, named as published. Else the name MAIN's own search will pick among
// the names at the top of the player's folder (the launcher's own never count: its executable's
// name holds "launcher").
void choose_exe(const PublishRequest& request, Published& result,
                std::vector<std::string>& problems) {
    if (request.exe.empty()) {
        std::vector<std::string> top;
        for (const auto& f : result.files) top.push_back(f.path.substr(0, f.path.find('/')));
        result.game_exe = pick_game_exe(std::move(top)).value_or("");
        return;
    }
    const auto rel = safe_relpath(request.exe);
    for (const auto& f : result.files) {
        if (rel && f.path == *rel) {
            result.game_exe = f.path;
            return;
        }
    }
    std::string why = "--exe " + request.exe + ": not a published file";
    for (const auto& f : result.files) {
        if (rel && file_name_key(f.path) == file_name_key(*rel)) {
            why += " (the game folder holds " + f.path + "; names are told apart by letter case)";
            break;
        }
    }
    problems.push_back(why);
}

// --launcher: where its copy goes, and whether the build carries the announced version.
void check_launcher(const PublishRequest& request, Published& result,
                    std::vector<std::string>& problems) {
    if (!request.launcher) return;
    const LauncherBuild& l = *request.launcher;
    if (!fs::is_regular_file(l.file))
        throw PublishError("--launcher: not a file: " + platform::utf8_path(l.file));
    result.launcher_copy = path_under_base(l.url, request.base_url).value_or("");
    const auto carried = embedded_launcher_version(l.file);
    if (!carried) {
        result.warnings.push_back("--launcher " + platform::utf8_path(l.file) +
                                  " carries no launcher version marker (a script, or a build "
                                  "of another program?); offered as version " +
                                  l.version);
    } else if (*carried != l.version) {
        problems.push_back("--launcher " + platform::utf8_path(l.file) +
                           ": the build carries "
                           "version " +
                           *carried + ", --launcher-version says " + l.version +
                           "; every launcher would update itself again on every start");
    }
}

// Copies through a temporary beside the target and a rename, so that a player downloading
// from this folder meanwhile gets the old file or the new one, never a part.
void copy_in(const fs::path& source, const fs::path& target) {
    fs::create_directories(target.parent_path());
    fs::path temp = target;
    temp += ".tmp";
    // Removed first: mingw's copy_file refuses an existing target even when told to overwrite.
    fs::remove(temp);
    fs::copy_file(source, temp);
    if (auto failure = platform::replace_file(temp, target)) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw PublishError("cannot write " + platform::utf8_path(target) + ": " + *failure);
    }
}

void write_bundles(const fs::path& out, Published& result) {
    for (auto& bundle : result.bundles) {
        std::vector<std::pair<std::string, fs::path>> members;
        for (const auto& f : result.files)
            if (f.bundle == bundle.path) members.emplace_back(f.path, f.source);
        const fs::path zip_path = out / platform::path_from_utf8(bundle.path);
        fs::path temp = zip_path;
        temp += ".tmp";
        write_zip(temp, members);
        if (auto failure = platform::replace_file(temp, zip_path))
            throw PublishError("cannot write " + bundle.path + ": " + *failure);
        bundle.sha256 = sha256_file(zip_path);
        bundle.size = fs::file_size(zip_path);
        result.written.push_back(bundle.path);
    }
}

}  // namespace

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

    // Everything players could not install is found before anything is written, and named
    // together: a maintainer fixes the folder once, not once per run.
    Published result;
    std::vector<std::string> problems;
    result.files = scan_game(game, &result.skipped, &problems);

    // Bundles: each chosen subfolder's files, in the order the maintainer named them.
    for (const auto& wanted : request.bundles) {
        const auto sub = safe_relpath(std::string_view(wanted));
        if (!sub) throw PublishError("bad bundle folder: " + wanted);
        Bundle bundle;
        bundle.path = bundle_name(*sub);
        bundle.subfolder = *sub;
        bool any = false;
        for (auto& f : result.files) {
            if (f.path.rfind(*sub + "/", 0) != 0) continue;
            if (!f.bundle.empty())
                throw PublishError(f.path + " would lie in two bundles: " + f.bundle + ", " +
                                   bundle.path);
            f.bundle = bundle.path;
            any = true;
        }
        if (!any) throw PublishError("bundle folder holds no files: " + *sub);
        result.bundles.push_back(std::move(bundle));
    }

    check_launcher(request, result, problems);
    std::vector<std::string> paths;
    paths.reserve(result.files.size());
    for (const auto& f : result.files) paths.push_back(f.path);
    for (auto& twin : case_twins(paths)) problems.push_back(std::move(twin));
    for (auto& hit : layout_collisions(paths, own_paths(result.launcher_copy)))
        problems.push_back(std::move(hit));
    choose_exe(request, result, problems);
    if (!problems.empty()) throw PublishError(nothing_published(std::move(problems)));

    const std::optional<EarlierRelease> earlier = read_earlier_release(out);
    if (earlier && !request.replace)
        throw PublishError(
            "the content folder holds an earlier release" +
            (earlier->game_version.empty() ? std::string()
                                           : " (game_version " + earlier->game_version + ")") +
            ": publish each release into a folder of its own, or give --replace to replace it "
            "in place (players who are downloading it meanwhile may fail once)");

    // Every file singly under its relative path, for downloads one by one, then the bundles.
    for (const auto& f : result.files) {
        copy_in(f.source, out / platform::path_from_utf8(f.path));
        result.written.push_back(f.path);
    }
    write_bundles(out, result);
    if (!result.launcher_copy.empty()) {
        copy_in(request.launcher->file, out / platform::path_from_utf8(result.launcher_copy));
        result.written.push_back(result.launcher_copy);
    }

    // Chunk indexes of the big files, each named by its own digest: a file's index changes only
    // with the file, and an old manifest's index stays reachable while launchers still read it.
    if (request.chunk_indexes) {
        for (auto& f : result.files) {
            if (f.size < delta::INDEX_THRESHOLD) continue;
            const std::string bytes =
                delta::encode_index(delta::index_file(f.source, delta::DEFAULT_CHUNKS));
            f.index_sha256 = sha256_hex(bytes);
            f.index_size = bytes.size();
            const fs::path target =
                out / platform::path_from_utf8(chunk_index_path(f.index_sha256));
            fs::create_directories(target.parent_path());
            if (auto failure = write_whole_file(target, bytes))
                throw PublishError("cannot write the chunk index of " + f.path + ": " + *failure);
            result.written.push_back(chunk_index_path(f.index_sha256));
        }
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
        if (!f.index_sha256.empty())
            item["chunk_index"] = {{"sha256", f.index_sha256}, {"size", f.index_size}};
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
    if (!request.exe.empty()) m["launcher"] = {{"exe", result.game_exe}};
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
    result.written.push_back("manifest.json");
    if (key) {
        // Over the exact bytes served. Until it is replaced too, a launcher that fetches the new
        // manifest with the old signature refuses it and is right on its next check.
        if (auto failure =
                write_whole_file(out / "manifest.json.sig", signature_file_text(key->sign(bytes))))
            throw PublishError("cannot write manifest.json.sig: " + *failure);
        result.written.push_back("manifest.json.sig");
    }

    // Last: what this release wrote, then what only the earlier one had goes.
    std::sort(result.written.begin(), result.written.end());
    if (auto failure = write_release_record(out, result.written))
        throw PublishError("cannot write " + std::string(RECORD_NAME) + ": " + *failure);
    if (earlier) {
        std::vector<std::string> failures;
        result.removed = remove_left_over(out, *earlier, result.written, failures);
        for (const auto& f : failures)
            result.warnings.push_back("could not remove the earlier release's " + f);
    }
    return result;
}

}  // namespace vel::publish
