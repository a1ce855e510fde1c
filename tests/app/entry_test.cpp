// The entry chooses the front end: any argument runs the command line, which never starts the
// GUI toolkit and so works without a display; no argument opens the window.
#include <gtest/gtest.h>

#include <chrono>

#include "app/launcher_fixture.hpp"

namespace vel::test {
namespace {

// The environment of a machine without any display.
ProcessOptions headless() {
    ProcessOptions options;
    options.env = no_proxy_env();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        options.env[name] = std::nullopt;
    return options;
}

TEST(Entry, ArgumentsRunTheCommandLineWithoutADisplay) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_has, err_has;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, "usage: vel_launcher", ""},
        {{"-h"}, 0, "periksa lalu perbaiki", ""},
        {{"--bogus"}, 2, "", "unrecognized arguments: --bogus"},
        {{"positional"}, 2, "", "usage: vel_launcher"},
        // A fetch that fails on a refusing loopback port still runs the whole first half.
        {{"--check", "--manifest-url", "http://127.0.0.1:9/client/manifest.json"},
         1,
         "  manifest : http://127.0.0.1:9/",
         "Gagal mengambil manifest"},
    };
    LauncherHome home;
    for (const Case& c : cases) {
        std::vector<std::string> argv{home.exe().string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult result = run_process(argv, headless());
        EXPECT_EQ(result.status, c.status) << c.args[0] << "\n" << result.err;
        EXPECT_NE(result.out.find(c.out_has), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.err_has), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("qt."), std::string::npos) << result.err;
    }
}

TEST(Entry, NoArgumentOpensTheWindow) {
#ifndef VEL_WITH_WINDOW
    GTEST_SKIP() << "this build has no window";
#endif
    LauncherHome home;
    // The window's addresses point at a refusing loopback port, never the built-in server.
    write_file(home.dir() / "launcher.cfg.json",
               R"({"manifest_url": "http://127.0.0.1:9/client/manifest.json",)"
               R"( "slides_url": "http://127.0.0.1:9/launcher/slides"})");
    ProcessOptions options = headless();
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    options.timeout = std::chrono::milliseconds(2500);
    const ProcessResult result = run_process({home.exe().string()}, options);
    // Still running its event loop when the time was up.
    EXPECT_TRUE(result.timed_out) << result.status << "\n" << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace vel::test
