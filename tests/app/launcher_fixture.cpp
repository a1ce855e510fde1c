/*
 * Test helpers for driving the launcher and the publisher. LauncherHome gives each test its own
 * launcher folder holding a linked or copied executable, and runs it as a child process.
 * publish_game writes game files and publishes them to yield the manifest, publish_failure
 * captures a publish error, and lines_of splits output into lines.
 */
#include "app/launcher_fixture.hpp"

#include <system_error>

#include "platform/platform.hpp"
#include "publish.hpp"

namespace vel::test {

namespace fs = std::filesystem;

LauncherHome::LauncherHome() {
    // A hard link keeps the copy cheap; /proc/self/exe names the link, so the launcher's
    // folder is ours. Across file systems a copy does the same.
    std::error_code ec;
    fs::create_hard_link(VEL_LAUNCHER_BIN, exe(), ec);
    // This copy_file takes no error_code, so if the copy fails as well the constructor throws and
    // the test stops.
    if (ec) fs::copy_file(VEL_LAUNCHER_BIN, exe());
}

ProcessResult LauncherHome::run(const std::vector<std::string>& args, const fs::path& cwd) const {
    // argv[0] is the executable inside dir(), not the build's own path.
    std::vector<std::string> argv{platform::utf8_path(exe())};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = cwd;
    options.env = no_proxy_env();
    return run_process(argv, options);
}

nlohmann::json publish_game(const LoopbackServer& server, const fs::path& game,
                            const fs::path& content,
                            const std::map<std::string, std::string>& files,
                            const std::vector<std::string>& bundles) {
    for (const auto& [rel, data] : files) write_file(game / platform::path_from_utf8(rel), data);
    publish::PublishRequest request;
    request.game_dir = game;
    request.base_url = server.url("/content/");
    request.game_version = "1.2.3";
    request.bundles = bundles;
    const auto published = publish::publish(request, content);
    // Goes through text so the caller gets a plain json value.
    return nlohmann::json::parse(published.manifest.dump());
}

std::string publish_failure(const publish::PublishRequest& request, const fs::path& out) {
    try {
        publish::publish(request, out);
    } catch (const publish::PublishError& e) {
        return e.what();
    }
    // Only PublishError is caught; any other exception reaches the test.
    return "";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        out.push_back(text.substr(start, stop - start));
        // Stepping past the newline ends the loop when it was the last character: "a\nb\n" yields
        // {"a","b"}, "a\n\nb" keeps an empty middle line, and "" yields none.
        start = stop + 1;
    }
    return out;
}

}  // namespace vel::test
