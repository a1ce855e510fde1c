// vel_manifest: publishes a game folder into a content folder that a web server can serve
// under base_url (manifest.json, the files, the bundles).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "publish.hpp"
#include "signing_options.hpp"

namespace {

// Printed before every usage error as well as for --help.
constexpr const char* USAGE =
    "usage: vel_manifest --game DIR --out CONTENT_DIR --base-url URL --game-version V\n"
    "                    [--bundle SUBFOLDER]... [--exe NAME] [--launcher FILE\n"
    "                    --launcher-version V --launcher-url URL] [--slides-url URL]\n"
    "                    [--sign-key KEY.pem [--serial N] [--expires TIME]] [--channel NAME]\n"
    "                    [--replace] [--no-chunk-index]\n";

constexpr const char* HELP =
    "\n"
    "Writes CONTENT_DIR/manifest.json, every file of DIR under its relative path, and one zip\n"
    "bundle per --bundle subfolder (its files name the bundle in the manifest). A link counts\n"
    "as what it points at. A link pointing nowhere, a folder link that loops, or an entry that\n"
    "is neither a file nor a folder stops it with status 1 before anything is written, and so\n"
    "does a game players cannot install: names a launcher refuses (names Windows cannot hold),\n"
    "names equal apart from letter case in one folder, names the content folder keeps for its\n"
    "own files (manifest.json, its .sig, bundles/, chunk-index/), an --exe that is not published "
    "and\n"
    "a --launcher build that carries another version. The error names every offender.\n"
    "A content folder that holds an earlier release is refused without --replace.\n"
    "Every file of 1 MiB or more also gets a chunk index (chunk-index/<sha256>.cidx, named in\n"
    "its manifest entry), from which a launcher holding an older copy fetches only what changed.\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --game DIR            the complete game folder to publish\n"
    "  --out CONTENT_DIR     the content folder to write (outside DIR)\n"
    "  --base-url URL        address under which CONTENT_DIR will be served\n"
    "  --game-version V      game_version of the manifest\n"
    "  --bundle SUBFOLDER    pack this subfolder of DIR into bundles/<name>.zip (repeatable)\n"
    "  --exe NAME            the game's executable, a file of DIR (what MAIN starts); without\n"
    "                        it MAIN takes the first .exe at the top whose name lacks\n"
    "                        \"launcher\"\n"
    "  --launcher FILE       offer this launcher build in launcher_update; copied into\n"
    "                        CONTENT_DIR when --launcher-url lies under --base-url\n"
    "  --launcher-version V  version of that build (must be the one the build carries)\n"
    "  --launcher-url URL    address of that build\n"
    "  --slides-url URL      address of the news feed\n"
    "  --sign-key KEY.pem    sign the manifest with this Ed25519 key (manifest.json.sig)\n"
    "  --serial N            manifest_serial of the signed manifest (default: Unix time now)\n"
    "  --expires TIME        refuse the manifest after TIME, YYYY-MM-DDTHH:MM:SSZ (UTC), or\n"
    "                        that long from now: 30d, 12h\n"
    "  --channel NAME        the manifest's channel; launchers built or configured for\n"
    "                        another channel refuse it\n"
    "  --replace             publish over the earlier release in CONTENT_DIR, removing the\n"
    "                        files only it published\n"
    "  --no-chunk-index      write no chunk indexes (every changed file is fetched whole)\n";

// A decimal manifest_serial without sign.
bool parse_serial(const std::string& text, std::int64_t& serial) {
    // At most 18 digits keeps the value below 10^18, inside std::int64_t, so the accumulation
    // cannot overflow. An empty text, a sign or any other character fails.
    if (text.empty() || text.size() > 18) return false;
    serial = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        serial = serial * 10 + (c - '0');
    }
    return true;
}

int usage_error(const std::string& message) {
    // Prints the usage first, then the message. Status 2 marks a command-line mistake, apart from
    // status 1 for a failed publish.
    std::fprintf(stderr, "%svel_manifest: error: %s\n", USAGE, message.c_str());
    return 2;
}

// What was published, in English like the help (the launcher's own texts stay Indonesian).
void report(const vel::publish::PublishRequest& request, const vel::publish::Published& result,
            const std::filesystem::path& out) {
    using vel::platform::utf8_path;
    std::printf("manifest : %s\n", utf8_path(out / "manifest.json").c_str());
    std::printf("files    : %zu\n", result.files.size());
    for (const auto& b : result.bundles)
        std::printf("bundle   : %s (%s/, %llu bytes)\n", b.path.c_str(), b.subfolder.c_str(),
                    static_cast<unsigned long long>(b.size));
    for (const auto& s : result.skipped)
        std::printf("skipped  : %s (the launcher's own file)\n", s.c_str());
    // Which game line appears depends on whether --exe was given, and otherwise on whether publish
    // found a .exe at the top.
    if (!request.exe.empty())
        std::printf("game     : %s (launcher.exe; MAIN starts it)\n", result.game_exe.c_str());
    else if (!result.game_exe.empty())
        std::printf("game     : %s (no --exe: MAIN takes the first .exe at the top)\n",
                    result.game_exe.c_str());
    else
        std::printf("game     : none (no --exe and no .exe at the top: MAIN will find no game)\n");
    if (request.launcher) {
        // An empty launcher_copy means the build was not copied, so the user is told to upload it
        // to its URL.
        if (!result.launcher_copy.empty())
            std::printf(
                "launcher : %s (version %s)\n",
                utf8_path(out / vel::platform::path_from_utf8(result.launcher_copy)).c_str(),
                request.launcher->version.c_str());
        else
            std::printf("launcher : upload %s to %s (it lies outside --base-url)\n",
                        utf8_path(request.launcher->file).c_str(), request.launcher->url.c_str());
    }
    // Named, so that what left the content folder can be checked against the release notes.
    if (!result.removed.empty())
        std::printf("removed  : %zu %s only the earlier release listed\n", result.removed.size(),
                    result.removed.size() == 1 ? "file" : "files");
    // Prints nothing when no file was removed, since the header line above is skipped too.
    for (const auto& rel : result.removed) std::printf("           %s\n", rel.c_str());
    if (request.signing) {
        // Without an expiry both trailing %s fields are empty, so the parenthesis closes right
        // after the serial, as in "(manifest_serial 42)".
        std::printf("signature: %s (manifest_serial %lld%s%s)\n",
                    utf8_path(out / "manifest.json.sig").c_str(),
                    static_cast<long long>(result.serial),
                    result.expires.empty() ? "" : ", expires ", result.expires.c_str());
        // The form a launcher pins: -DMANIFEST_PUBLIC_KEYS=... or manifest_public_keys.
        std::printf("key      : %s\n", result.public_key.c_str());
        // Goes to stderr after the key line, ahead of any warnings that publish returned.
        if (result.expires.empty()) std::fputs(vel::publish::NO_EXPIRY_WARNING, stderr);
    }
    for (const auto& w : result.warnings)
        std::fprintf(stderr, "vel_manifest: warning: %s\n", w.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vel::publish;
    PublishRequest request;
    std::string out, launcher_file, launcher_version, launcher_url;
    std::string sign_key, serial, expires;
    // The have_ flags record that an option was given, since an explicit empty value still counts
    // for these options; --out is tested by emptiness instead.
    bool have_serial = false;
    bool have_game = false, have_base = false, have_version = false;

    // UTF-8 on every system (Windows hands argv over in its ANSI code page).
    vel::platform::prepare_console();
    const std::vector<std::string> args = vel::platform::program_arguments(argc, argv);
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inline_value = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inline_value = true;
        }
        // "--help=anything" still prints the help, because the name has already been split off.
        if (name == "-h" || name == "--help") {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return 0;
        }
        // A flag written as "--replace=..." keeps inline_value set, falls through, and is then
        // refused as unrecognized because it is not in valued.
        if (name == "--replace" && !inline_value) {
            request.replace = true;
            continue;
        }
        if (name == "--no-chunk-index" && !inline_value) {
            request.chunk_indexes = false;
            continue;
        }
        static const char* const valued[] = {
            "--game",       "--out",      "--base-url",         "--game-version",
            "--bundle",     "--launcher", "--launcher-version", "--launcher-url",
            "--slides-url", "--sign-key", "--serial",           "--expires",
            "--exe",        "--channel"};
        bool known = false;
        for (const char* v : valued) known = known || name == v;
        if (!known) return usage_error("unrecognized argument: " + args[i]);
        if (!inline_value) {
            // A separate value is taken as it stands, even if it starts with "--"; "--out
            // --replace" sets out to "--replace".
            if (i + 1 >= args.size()) return usage_error("argument " + name + ": expected a value");
            value = args[++i];
        }
        // Repeating a single-valued option keeps the last value; only --bundle collects every
        // occurrence.
        if (name == "--game")
            request.game_dir = vel::platform::path_from_utf8(value), have_game = true;
        else if (name == "--out")
            out = value;
        else if (name == "--base-url")
            request.base_url = value, have_base = true;
        else if (name == "--game-version")
            request.game_version = value, have_version = true;
        else if (name == "--bundle")
            request.bundles.push_back(value);
        else if (name == "--launcher")
            launcher_file = value;
        else if (name == "--launcher-version")
            launcher_version = value;
        else if (name == "--launcher-url")
            launcher_url = value;
        else if (name == "--slides-url")
            request.slides_url = value;
        else if (name == "--sign-key")
            sign_key = value;
        else if (name == "--serial")
            serial = value, have_serial = true;
        else if (name == "--expires")
            expires = value;
        else if (name == "--exe")
            request.exe = value;
        else if (name == "--channel" && value.empty())
            return usage_error("argument --channel: expected a name");
        else if (name == "--channel")
            request.channel = value;
    }
    // "--out=" counts as missing because out is tested by emptiness, while "--game=" still sets
    // have_game.
    if (!have_game || out.empty() || !have_base || !have_version)
        return usage_error("--game, --out, --base-url and --game-version are required");
    const bool any_launcher =
        !launcher_file.empty() || !launcher_version.empty() || !launcher_url.empty();
    // The three launcher options must be given all together or not at all.
    if (any_launcher) {
        if (launcher_file.empty() || launcher_version.empty() || launcher_url.empty())
            return usage_error("--launcher needs --launcher-version and --launcher-url");
        request.launcher = LauncherBuild{vel::platform::path_from_utf8(launcher_file),
                                         launcher_version, launcher_url};
    }

    // Checked before building Signing, so a serial or expiry never silently goes unused.
    if ((have_serial || !expires.empty()) && sign_key.empty())
        return usage_error("--serial and --expires need --sign-key");
    if (!sign_key.empty()) {
        Signing signing;
        signing.key_file = vel::platform::path_from_utf8(sign_key);
        if (have_serial) {
            std::int64_t n = 0;
            // The serial is validated only when given; otherwise signing.serial stays unset.
            if (!parse_serial(serial, n))
                return usage_error("argument --serial: not a whole number: " + serial);
            signing.serial = n;
        }
        // expires is passed on as raw text and is not checked here.
        signing.expires = expires;
        request.signing = signing;
    }

    try {
        // Any std::exception thrown by publish or report becomes status 1 with its message.
        const Published result = publish(request, vel::platform::path_from_utf8(out));
        report(request, result, vel::platform::path_from_utf8(out));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vel_manifest: error: %s\n", e.what());
        return 1;
    }
}
