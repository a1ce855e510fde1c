// Runs a program as a child process and captures what it prints, for tests of the real
// executables (vel_launcher, vel_manifest, vel_serve).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vel::test {

// How the system names a program file: "vel_launcher" here is "vel_launcher.exe" on Windows.
#ifdef _WIN32
inline constexpr const char* EXE_SUFFIX = ".exe";
#else
inline constexpr const char* EXE_SUFFIX = "";
#endif

struct ProcessOptions {
    std::filesystem::path cwd;  // empty: the test's own working directory
    // Changes to the inherited environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdin_data;  // written to the child's standard input, which is then closed
    // The child is killed (SIGKILL) when it runs longer; `timed_out` then tells.
    std::chrono::milliseconds timeout{30000};
};

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status; 128 + signal number when a signal ended the child
    bool timed_out = false;
};

// argv[0] is the program's path (no PATH search). Throws std::system_error when the child
// cannot be started.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The environment a loopback test wants: proxies removed, so requests go straight to 127.0.0.1.
std::map<std::string, std::optional<std::string>> no_proxy_env();

}  // namespace vel::test
