// The Windows side of the platform layer on the real system (run under wine here): names in
// full Unicode, FILETIME in nanoseconds, replacement of a file another process holds, and a
// detached start through cmd.
#ifdef _WIN32

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for_file(const fs::path& p, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(10ms);
    }
    return fs::exists(p);
}

// Names outside ASCII, with blanks and what cmd treats specially.
const std::string FOLDER = "Spiele \xC3\x84rger & (x) 100% ^ ! \xE6\xB8\xB8\xE6\x88\xB2";

TEST(PlatformWindows, FileTimeIsReadInNanoseconds) {
    test::TempDir tmp;
    const fs::path file = tmp / platform::path_from_utf8(FOLDER + ".bin");
    test::write_file(file, "hello");
    // 2023-11-14 22:13:20.1234567 UTC: FILETIME keeps 100 ns steps.
    const std::uint64_t ticks = (1700000000ULL + 11644473600ULL) * 10000000ULL + 1234567ULL;
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);

    const auto st = platform::stat_regular(file);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->size, 5u);
    EXPECT_EQ(st->mtime_ns, 1700000000123456700LL);
    const auto by_text = platform::stat_regular_utf8(platform::utf8_path(file));
    ASSERT_TRUE(by_text.has_value());
    EXPECT_EQ(by_text->mtime_ns, st->mtime_ns);
    EXPECT_FALSE(platform::stat_regular(tmp.path()).has_value());
}

// A scanner that lets go within the retry window delays the replacement; one that holds on
// longer makes it fail, and both files stay as they were.
TEST(PlatformWindows, ReplaceWaitsForAnotherProcessToReleaseTheTarget) {
    struct Case {
        std::chrono::milliseconds hold;
        bool succeeds;
    };
    const Case cases[] = {{300ms, true}, {platform::REPLACE_RETRY_WINDOW + 2500ms, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hold.count());
        test::TempDir tmp;
        const fs::path folder = tmp / platform::path_from_utf8(FOLDER);
        const fs::path target = folder / platform::path_from_utf8("d\xC3\xA9j\xC3\xA0.dat");
        const fs::path fresh = folder / "fresh.part";
        test::write_file(target, "old");
        test::write_file(fresh, "new");
        const fs::path ready = tmp / "held";

        std::thread holder([&] {
            test::run_process({VEL_HOLD_FILE_BIN, platform::utf8_path(target),
                               std::to_string(c.hold.count()), platform::utf8_path(ready)});
        });
        ASSERT_TRUE(wait_for_file(ready, 20s));
        const auto started = std::chrono::steady_clock::now();
        const auto failure = platform::replace_file(fresh, target);
        const auto took = std::chrono::steady_clock::now() - started;
        holder.join();

        if (c.succeeds) {
            EXPECT_EQ(failure, std::nullopt) << *failure;
            EXPECT_EQ(test::read_file(target), "new");
            EXPECT_FALSE(fs::exists(fresh));
        } else {
            ASSERT_TRUE(failure.has_value());
            EXPECT_NE(failure->find("[WinError "), std::string::npos) << *failure;
            EXPECT_GE(took, platform::REPLACE_RETRY_WINDOW);
            EXPECT_EQ(test::read_file(target), "old");
            EXPECT_EQ(test::read_file(fresh), "new");
        }
    }
}

TEST(PlatformWindows, ReplaceReportsAMissingSourceAtOnce) {
    test::TempDir tmp;
    test::write_file(tmp / "old", "kept");
    const auto started = std::chrono::steady_clock::now();
    const auto failure = platform::replace_file(tmp / "missing", tmp / "old");
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("[WinError 2]"), std::string::npos) << *failure;
    EXPECT_LT(std::chrono::steady_clock::now() - started, platform::REPLACE_RETRY_WINDOW);
    EXPECT_EQ(test::read_file(tmp / "old"), "kept");
}

// cmd runs a script in a folder whose name it would misread if it were not quoted. The script
// is named from its working folder, so the folder's name never passes through cmd's "%"
// expansion; a name in full works too where it holds no "%NAME%".
TEST(PlatformWindows, StartDetachedRunsCmdScriptsInAnyFolder) {
    struct Case {
        std::string folder;
        bool relative;
    };
    const Case cases[] = {
        {FOLDER, true},
        {"a%PATH%b ^ !x! (y) & copy nul pwned.txt & %~f0", true},
        {FOLDER, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        test::TempDir tmp;
        const fs::path folder = tmp / platform::path_from_utf8(c.folder);
        fs::create_directories(folder);
        const fs::path script = folder / "run me.cmd";
        test::write_file(script, "@echo off\r\necho ran> \"done.txt\"\r\n");
        const std::string named = c.relative ? ".\\run me.cmd" : platform::utf8_path(script);
        ASSERT_EQ(platform::start_detached({"cmd", "/c", named}, folder), std::nullopt);
        ASSERT_TRUE(wait_for_file(folder / "done.txt", 30s));
        EXPECT_FALSE(fs::exists(folder / "pwned.txt"));
    }
    EXPECT_TRUE(platform::start_detached({"Z:\\nonexistent\\program.exe"}).has_value());
}

TEST(PlatformWindows, NetworkPaths) {
    for (const char* p : {"\\\\server\\share\\game\\L.exe", "\\\\?\\UNC\\server\\share\\L.exe"})
        EXPECT_TRUE(platform::is_network_path(p)) << p;
    for (const char* p : {"C:\\Games\\L.exe", "\\\\?\\C:\\Games\\L.exe", "\\\\.\\pipe\\x", "Z:\\a"})
        EXPECT_FALSE(platform::is_network_path(p)) << p;
}

TEST(PlatformWindows, OpenFileTakesNamesOutsideTheCodePage) {
    test::TempDir tmp;
    const fs::path p = tmp / platform::path_from_utf8("\xE6\xB8\xB8\xE6\x88\xB2 \xCE\xB1.txt");
    std::FILE* f = platform::open_file(p, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x\n", f);
    std::fclose(f);
    EXPECT_EQ(test::read_file(p), "x\n");  // binary: no CR added
    EXPECT_EQ(platform::utf8_path(p.filename()), "\xE6\xB8\xB8\xE6\x88\xB2 \xCE\xB1.txt");
}

}  // namespace
}  // namespace vel

#endif
