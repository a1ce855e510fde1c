// Runs the real vel_launcher from a private folder (its own launcher folder, so configuration
// files of one test never reach another) against a loopback HTTP server.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publish.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel::test {

class LauncherHome {
  public:
    LauncherHome();
    // The launcher's own folder (holds the copied executable and launcher.cfg.json).
    const std::filesystem::path& dir() const { return home_.path(); }
    std::filesystem::path exe() const {
        return home_.path() / (std::string("vel_launcher") + EXE_SUFFIX);
    }
    // A fresh folder for the test's game files, outside the launcher's folder.
    const std::filesystem::path& scratch() const { return scratch_.path(); }

    ProcessResult run(const std::vector<std::string>& args,
                      const std::filesystem::path& cwd = {}) const;

  private:
    TempDir home_{"vel-app-home"};
    TempDir scratch_{"vel-app-game"};
};

// Writes a content folder for `files` (relative path -> content) with publish() and returns the
// manifest; base_url points at the server's "/content/" (mount the content folder there).
nlohmann::json publish_game(const LoopbackServer& server, const std::filesystem::path& game,
                            const std::filesystem::path& content,
                            const std::map<std::string, std::string>& files,
                            const std::vector<std::string>& bundles = {});

// The error of a publish that must fail, or "" when it did not.
std::string publish_failure(const publish::PublishRequest& request,
                            const std::filesystem::path& out);

// Lines of a text (split on "\n"; a final line break gives no extra empty line).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace vel::test
