// vel_manifest: publishes a game folder into a content folder that a web server can serve
// under base_url (manifest.json, the files, the bundles).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "publish.hpp"
#include "signing_options.hpp"

namespace {

constexpr const char* USAGE =
    "usage: vel_manifest --game DIR --out CONTENT_DIR --base-url URL --game-version V\n"
    "                    [--bundle SUBFOLDER]... [--launcher FILE --launcher-version V\n"
    "                    --launcher-url URL] [--slides-url URL]\n"
    "                    [--sign-key KEY.pem [--serial N] [--expires TIME]] [--channel NAME]\n";

constexpr const char* HELP =
    "\n"
    "Writes CONTENT_DIR/manifest.json, every file of DIR under its relative path, and one zip\n"
    "bundle per --bundle subfolder (its files name the bundle in the manifest). A link counts\n"
    "as what it points at. A link pointing nowhere, a folder link that loops, or an entry that\n"
    "is neither a file nor a folder stops it with status 1 before anything is written.\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit\n"
    "  --game DIR            the complete game folder to publish\n"
    "  --out CONTENT_DIR     the content folder to write (outside DIR)\n"
    "  --base-url URL        address under which CONTENT_DIR will be served\n"
    "  --game-version V      game_version of the manifest\n"
    "  --bundle SUBFOLDER    pack this subfolder of DIR into bundles/<name>.zip (repeatable)\n"
    "  --launcher FILE       offer this launcher build in launcher_update\n"
    "  --launcher-version V  version of that build\n"
    "  --launcher-url URL    address of that build\n"
    "  --slides-url URL      address of the news feed\n"
    "  --sign-key KEY.pem    sign the manifest with this Ed25519 key (manifest.json.sig)\n"
    "  --serial N            manifest_serial of the signed manifest (default: Unix time now)\n"
    "  --expires TIME        refuse the manifest after TIME, YYYY-MM-DDTHH:MM:SSZ (UTC), or\n"
    "                        that long from now: 30d, 12h\n"
    "  --channel NAME        the manifest's channel; launchers built or configured for\n"
    "                        another channel refuse it\n";

// A decimal manifest_serial without sign.
bool parse_serial(const std::string& text, std::int64_t& serial) {
    if (text.empty() || text.size() > 18) return false;
    serial = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        serial = serial * 10 + (c - '0');
    }
    return true;
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "%svel_manifest: error: %s\n", USAGE, message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vel::publish;
    PublishRequest request;
    std::string out, launcher_file, launcher_version, launcher_url;
    std::string sign_key, serial, expires;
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
        if (name == "-h" || name == "--help") {
            std::fputs(USAGE, stdout);
            std::fputs(HELP, stdout);
            return 0;
        }
        static const char* const valued[] = {
            "--game",       "--out",      "--base-url",         "--game-version",
            "--bundle",     "--launcher", "--launcher-version", "--launcher-url",
            "--slides-url", "--sign-key", "--serial",           "--expires",
            "--channel"};
        bool known = false;
        for (const char* v : valued) known = known || name == v;
        if (!known) return usage_error("unrecognized argument: " + args[i]);
        if (!inline_value) {
            if (i + 1 >= args.size()) return usage_error("argument " + name + ": expected a value");
            value = args[++i];
        }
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
        else if (name == "--channel" && value.empty())
            return usage_error("argument --channel: expected a name");
        else if (name == "--channel")
            request.channel = value;
    }
    if (!have_game || out.empty() || !have_base || !have_version)
        return usage_error("--game, --out, --base-url and --game-version are required");
    const bool any_launcher =
        !launcher_file.empty() || !launcher_version.empty() || !launcher_url.empty();
    if (any_launcher) {
        if (launcher_file.empty() || launcher_version.empty() || launcher_url.empty())
            return usage_error("--launcher needs --launcher-version and --launcher-url");
        request.launcher = LauncherBuild{vel::platform::path_from_utf8(launcher_file),
                                         launcher_version, launcher_url};
    }

    if ((have_serial || !expires.empty()) && sign_key.empty())
        return usage_error("--serial and --expires need --sign-key");
    if (!sign_key.empty()) {
        Signing signing;
        signing.key_file = vel::platform::path_from_utf8(sign_key);
        if (have_serial) {
            std::int64_t n = 0;
            if (!parse_serial(serial, n))
                return usage_error("argument --serial: not a whole number: " + serial);
            signing.serial = n;
        }
        signing.expires = expires;
        request.signing = signing;
    }

    try {
        const Published result = publish(request, vel::platform::path_from_utf8(out));
        std::printf(
            "manifest : %s\n",
            vel::platform::utf8_path(vel::platform::path_from_utf8(out) / "manifest.json").c_str());
        std::printf("berkas   : %zu\n", result.files.size());
        for (const auto& b : result.bundles)
            std::printf("bundel   : %s (%s/, %llu byte)\n", b.path.c_str(), b.subfolder.c_str(),
                        static_cast<unsigned long long>(b.size));
        for (const auto& s : result.skipped) std::printf("dilewati : %s\n", s.c_str());
        if (request.signing) {
            std::printf(
                "tanda    : %s (manifest_serial %lld%s%s)\n",
                vel::platform::utf8_path(vel::platform::path_from_utf8(out) / "manifest.json.sig")
                    .c_str(),
                static_cast<long long>(result.serial), result.expires.empty() ? "" : ", expires ",
                result.expires.c_str());
            // The form a launcher pins: -DMANIFEST_PUBLIC_KEYS=... or manifest_public_keys.
            std::printf("kunci    : %s\n", result.public_key.c_str());
            if (result.expires.empty()) std::fputs(NO_EXPIRY_WARNING, stderr);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vel_manifest: error: %s\n", e.what());
        return 1;
    }
}
