// Runs the real vel_launcher from a private folder (its own launcher folder, so configuration
// files of one test never reach another) against a loopback HTTP server.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel::test {

// A cpp-httplib server on 127.0.0.1: fixed bodies for chosen paths, and a folder of content.
class Loopback {
  public:
    Loopback();
    ~Loopback();
    Loopback(const Loopback&) = delete;
    Loopback& operator=(const Loopback&) = delete;

    // Serves `body` at `path` with `status` (set before the first request).
    void body(const std::string& path, std::string body, int status = 200);
    // Serves the files of `dir` under "/content/".
    void mount(const std::filesystem::path& dir);

    std::string url(const std::string& path) const;
    // Number of requests answered so far for paths starting with `prefix`.
    int hits(const std::string& prefix) const;

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, for the test's life.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

class LauncherHome {
  public:
    LauncherHome();
    // The launcher's own folder (holds the copied executable and launcher.cfg.json).
    const std::filesystem::path& dir() const { return home_.path(); }
    std::filesystem::path exe() const { return home_.path() / "vel_launcher"; }
    // A fresh folder for the test's game files, outside the launcher's folder.
    const std::filesystem::path& scratch() const { return scratch_.path(); }

    ProcessResult run(const std::vector<std::string>& args,
                      const std::filesystem::path& cwd = {}) const;

  private:
    TempDir home_{"vel-app-home"};
    TempDir scratch_{"vel-app-game"};
};

// Writes a content folder for `files` (relative path -> content) with publish() and returns the
// manifest; base_url points at the loopback's "/content/".
nlohmann::json publish_game(const Loopback& server, const std::filesystem::path& game,
                            const std::filesystem::path& content,
                            const std::map<std::string, std::string>& files,
                            const std::vector<std::string>& bundles = {});

// Lines of a text (split on "\n"; a final line break gives no extra empty line).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace vel::test
