// The entry chooses the front end: any argument runs the command line, which never starts the
// GUI toolkit and so works without a display; no argument opens the window.
#include <gtest/gtest.h>

#include <chrono>

#include "app/launcher_fixture.hpp"
#include "vel/build_config.hpp"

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
        // A studio checks the build it is about to offer; nothing but the version is printed.
        {{"--version"}, 0, "vel_launcher " + std::string(build::LAUNCHER_VERSION) + "\n", ""},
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

// The GUI toolkit's libraries are the window's alone: the command line neither maps them nor
// fails without them, and a window that cannot load them says so in words.
TEST(Entry, CommandLineNeedsNoToolkitLibraries) {
#ifndef __linux__
    GTEST_SKIP() << "the window module and its loader are Linux's";
#else
    LauncherHome home;
    // What the dynamic loader maps before main: no library of the toolkit.
    ProcessOptions trace = headless();
    trace.env["LD_TRACE_LOADED_OBJECTS"] = "1";
    const ProcessResult mapped = run_process({home.exe().string()}, trace);
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_NE(mapped.out.find("libc.so"), std::string::npos) << mapped.out;
    EXPECT_EQ(mapped.out.find("libQt"), std::string::npos) << mapped.out;

    // Broken toolkit libraries found first, as on a machine where they are missing or damaged.
    const fs::path broken = home.dir() / "broken-libs";
    for (const char* name : {"libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6"})
        write_file(broken / name, "");
    ProcessOptions options = headless();
    options.env["LD_LIBRARY_PATH"] = broken.string();
    options.env["QT_QPA_PLATFORM"] = "offscreen";
    const ProcessResult help = run_process({home.exe().string(), "--help"}, options);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("usage: vel_launcher"), std::string::npos) << help.out;
#ifdef VEL_WITH_WINDOW
    options.timeout = std::chrono::milliseconds(10000);
    const ProcessResult window = run_process({home.exe().string()}, options);
    EXPECT_FALSE(window.timed_out);
    EXPECT_EQ(window.status, 1);
    EXPECT_EQ(window.err.rfind("Jendela launcher tidak dapat dibuka: ", 0), 0u) << window.err;
    EXPECT_NE(window.err.find("libQt6"), std::string::npos) << window.err;
#endif
#endif
}

}  // namespace
}  // namespace vel::test
