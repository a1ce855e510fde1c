/*
 * Tests apply_self_update against a loopback HTTP server and a temporary folder that holds the
 * launcher file. Each test serves a build and describes it by version, address, digest and size,
 * either through offer or by building SelfUpdateInfo directly. It then runs apply_self_update and
 * checks the failure text it returns, the names left in the folder, the target's contents and what
 * the log sink received. The failure cases require the old build to stay and no staged build to
 * remain. The POSIX success case waits for the helper script to swap the file, run the new build
 * and remove itself.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "content_server.hpp"
#include "core/hashing/sha256.hpp"
#include "net/http.hpp"
#include "selfupdate/self_update.hpp"
#include "support/eventually.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::eventually;

#ifndef _WIN32
// A "launcher build" that only records that it ran, and as what.
std::string recording_build(const fs::path& marker) {
    // Writes $0, the path the script was run as, into the marker. The marker path sits in single
    // quotes so the shell does not expand it.
    return "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n";
}
#endif

// Appends to the whole name rather than replacing an extension, so launcher becomes
// launcher.update.sh.
fs::path with_suffix(fs::path p, const char* suffix) {
    p += suffix;
    return p;
}

class ApplySelfUpdate : public ::testing::Test {
  protected:
    // Serves body at /launcher/new and offers version 2.0.0 with the body's byte size. Tests pass
    // a digest of other text to force a mismatch.
    void offer(const std::string& body, const std::string& digest) {
        server.serve("/launcher/new", body);
        info = SelfUpdateInfo{"2.0.0", server.url("/launcher/new"), digest,
                              static_cast<std::int64_t>(body.size())};
    }

    test::TempDir tmp{"vel-selfupdate"};
    test::LoopbackServer server;
    fs::path target = tmp / "launcher";
    SelfUpdateInfo info;
    std::vector<std::pair<std::string, std::string>> logged;
    LogSink log = [this](const std::string& message, std::string_view colour) {
        logged.emplace_back(message, std::string(colour));
    };
};

// Every name in the launcher's folder.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST_F(ApplySelfUpdate, DigestMismatchLeavesNoStagedBuildAndNoScript) {
    test::write_file(target, "old build");
    offer("new build", sha256_hex("something else"));

    const auto failure = apply_self_update(info, target, log);
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("hash tidak cocok"), std::string::npos) << *failure;
    EXPECT_EQ(names_in(tmp.path()),
              std::set<std::string>{"launcher"});  // no staged or partial build
    EXPECT_FALSE(fs::exists(with_suffix(target, ".update.sh")));
    EXPECT_EQ(test::read_file(target), "old build");
    EXPECT_TRUE(logged.empty());
}

TEST_F(ApplySelfUpdate, CancelledDownloadChangesNothing) {
    test::write_file(target, "old build");
    offer("new build", sha256_hex("new build"));
    // The flag is already set when the call starts, so the test expects the cancel text and
    // neither a .new file nor a script.
    CancelFlag cancel;
    cancel.set();

    EXPECT_EQ(apply_self_update(info, target, log, {}, &cancel), "dibatalkan");
    EXPECT_FALSE(fs::exists(with_suffix(target, ".new")));
    EXPECT_FALSE(fs::exists(with_suffix(target, ".update.sh")));
    EXPECT_EQ(test::read_file(target), "old build");
}

// The new build's transfer breaks once: the next attempt continues it with a Range, so the
// server sends the build about once in all. A partial build of an earlier offer is removed.
TEST_F(ApplySelfUpdate, ABrokenDownloadIsContinuedNotFetchedAgain) {
    test::write_file(target, "old build");
    // 4 << 20 is 4,194,304 bytes; the cut at 1 << 20 (1,048,576) falls a quarter of the way in.
    const std::string build = test::make_bytes(4 << 20, 17);
    test::write_file(tmp / "www" / "launcher" / "new", build);
    ContentServer content(tmp / "www");
    content.set_cut(1 << 20);
    content.start();
    info = SelfUpdateInfo{"2.0.0", content.url("launcher/new"), sha256_hex(build),
                          static_cast<std::int64_t>(build.size())};
    // A partial file and its tag named for another offer; the final folder listing requires both
    // to be gone.
    test::write_file(with_suffix(target, ".new.0123456789abcdef.part"), "an older offer");
    test::write_file(with_suffix(target, ".new.0123456789abcdef.part.tag"), "E \"1\"");
    // The helper script cannot be written (a folder holds its name): only the download counts.
#ifdef _WIN32
    const fs::path script = with_suffix(target, ".update.cmd");
#else
    const fs::path script = with_suffix(target, ".update.sh");
#endif
    fs::create_directory(script);

    const auto failure = apply_self_update(info, target, log);
    http_drop_connections();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->rfind("gagal menyiapkan pembantu (", 0), 0u) << *failure;
    // Two requests, one of them answered partially: the first transfer breaks and the second asks
    // only for the rest.
    EXPECT_EQ(content.requests(), 2u);
    EXPECT_EQ(content.partial_answers(), 1u);  // the second attempt asked for the rest
    const double sent =
        static_cast<double>(content.bytes_sent()) / static_cast<double>(build.size());
    std::printf(
        "  [resume] the launcher's 4 MiB build cut at 1 MiB: the server sent %.3f of its "
        "size\n",
        sent);
    // A clean resume sends about 4 MiB in all, a ratio near 1.0. Fetching everything again would
    // give about 1.25 (1 MiB plus 4 MiB, over 4 MiB), so 1.1 tells the two apart.
    EXPECT_LE(sent, 1.1);
    EXPECT_EQ(names_in(tmp.path()),
              (std::set<std::string>{"launcher", script.filename().string(), "www"}));
}

#ifndef _WIN32

TEST_F(ApplySelfUpdate, ScriptThatCannotBeWrittenRemovesTheStagedBuild) {
    test::write_file(target, "old build");
    offer("new build", sha256_hex("new build"));
    // A folder where the script should go: refused even to root, unlike permission bits.
    fs::create_directory(with_suffix(target, ".update.sh"));

    const auto failure = apply_self_update(info, target, log);
    ASSERT_TRUE(failure.has_value());
    // The message must start with the fixed prefix, carry the system's "Is a directory" text, end
    // in ')' and hold no '|'.
    EXPECT_EQ(failure->rfind("gagal menyiapkan pembantu (", 0), 0u) << *failure;
    EXPECT_NE(failure->find("Is a directory"), std::string::npos) << *failure;
    EXPECT_EQ(failure->back(), ')');
    EXPECT_EQ(failure->find('|'), std::string::npos);
    EXPECT_FALSE(fs::exists(with_suffix(target, ".new")));
    EXPECT_EQ(test::read_file(target), "old build");
    EXPECT_TRUE(logged.empty());
}

TEST_F(ApplySelfUpdate, HelperSwapsTheBuildAndStartsIt) {
    test::write_file(target, "old build");
    const fs::path marker = tmp / "ran.txt";
    const std::string build = recording_build(marker);
    offer(build, sha256_hex(build));
    std::size_t bytes = 0;

    // The progress callback's counts must add up to the build's size.
    const auto failure = apply_self_update(info, target, log, [&](std::size_t n) { bytes += n; });
    ASSERT_EQ(failure, std::nullopt) << *failure;
    EXPECT_EQ(bytes, build.size());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, "Launcher baru siap. Menutup dan membuka ulang.");
    EXPECT_EQ(logged[0].second, SUCCESS);

    // Nothing holds the file here, so the helper's first move succeeds.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); }));
    EXPECT_TRUE(eventually([&] { return !fs::exists(with_suffix(target, ".update.sh")); }));
    EXPECT_EQ(test::read_file(target), build);
    EXPECT_FALSE(fs::exists(with_suffix(target, ".new")));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The swapped-in target must keep the owner's execute bit.
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

#endif

}  // namespace
}  // namespace vel
