// The whole road on the real system: a launcher updates itself, exits, and the detached helper
// swaps the file and starts the new build. The launcher lives in a folder whose name would run
// commands if the helper script quoted it carelessly.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "core/sha256.hpp"
#include "support/eventually.hpp"
#include "support/loopback_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::eventually;

#ifndef _WIN32

bool any_file_named(const fs::path& root, const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename() == name) return true;
    }
    return false;
}

TEST(SelfUpdateSwap, LauncherInAHostileFolderIsReplacedAndRestarted) {
    test::TempDir tmp{"vel-swap"};
    const fs::path work = tmp / "cwd";  // the launcher's working directory
    const fs::path folder = tmp / "game $(touch pwned) \"q\" `touch pwned` \\ end";
    fs::create_directories(work);
    fs::create_directories(folder);
    const fs::path launcher = folder / "vel launcher $x";
    fs::copy_file(VEL_SELFUPDATE_STANDIN_BIN, launcher);
    fs::permissions(launcher, fs::perms::owner_all);

    const fs::path marker = tmp / "new-build-ran.txt";
    const std::string build = "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n";
    test::LoopbackServer server;
    server.serve("/launcher/vel_launcher", build);

    test::ProcessOptions options;
    options.cwd = work;
    options.env = test::no_proxy_env();
    options.timeout = std::chrono::seconds(30);
    const auto result = test::run_process({launcher.string(), server.url("/launcher/vel_launcher"),
                                           sha256_hex(build), std::to_string(build.size())},
                                          options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Launcher baru siap. Menutup dan membuka ulang.\n");

    // The helper waits a second, moves the staged build in, starts it and deletes itself.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }, std::chrono::seconds(15)))
        << "the new build never ran";
    EXPECT_EQ(test::read_file(marker), launcher.string() + "\n");
    EXPECT_EQ(test::read_file(launcher), build);
    fs::path script = launcher;
    script += ".update.sh";
    EXPECT_TRUE(eventually([&] { return !fs::exists(script); }, std::chrono::seconds(15)));
    fs::path staged = launcher;
    staged += ".new";
    EXPECT_FALSE(fs::exists(staged));

    EXPECT_FALSE(any_file_named(tmp.path(), "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

#endif

}  // namespace
}  // namespace vel
