#include "core/files/whole_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(WholeFile, ReplacesTheTargetAndLeavesNoTemporary) {
    TempDir tmp;
    const fs::path target = tmp / "manifest.json";
    EXPECT_EQ(write_whole_file(target, "first"), std::nullopt);
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(write_whole_file(target, ""), std::nullopt);
    EXPECT_EQ(read_file(target), "");
    EXPECT_FALSE(fs::exists(tmp / "manifest.json.tmp"));
}

#ifndef _WIN32
TEST(WholeFile, ALinkInThePlaceOfTheTemporaryIsNeverWrittenThrough) {
    TempDir tmp;
    write_file(tmp / "outside.txt", "keep");
    fs::create_symlink(tmp / "outside.txt", tmp / "cfg.json.tmp");
    EXPECT_EQ(write_whole_file(tmp / "cfg.json", "new"), std::nullopt);
    EXPECT_EQ(read_file(tmp / "cfg.json"), "new");
    EXPECT_EQ(read_file(tmp / "outside.txt"), "keep");
    EXPECT_FALSE(fs::is_symlink(tmp / "cfg.json"));
}
#endif

TEST(WholeFile, FailuresLeaveTheTargetAsItWasAndNoTemporary) {
    TempDir tmp;
    struct Case {
        const char* what;
        fs::path target;
    };
    fs::create_directories(tmp / "folder" / "inside");
    const Case cases[] = {
        {"the target is a folder: the rename fails", tmp / "folder"},
        {"the temporary cannot be created", tmp / "missing" / "f.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto failure = write_whole_file(c.target, "new");
        ASSERT_TRUE(failure.has_value());
#ifdef _WIN32
        // Windows words its own failures "[WinError 5] ...", the C library's "[Errno 2] ...".
        EXPECT_TRUE(failure->rfind("[Errno ", 0) == 0 || failure->rfind("[WinError ", 0) == 0)
            << *failure;
#else
        EXPECT_EQ(failure->rfind("[Errno ", 0), 0u) << *failure;
#endif
        EXPECT_FALSE(fs::exists(fs::path(c.target) += ".tmp"));
    }
    EXPECT_TRUE(fs::is_directory(tmp / "folder" / "inside"));
    EXPECT_FALSE(fs::exists(tmp / "missing"));
}

}  // namespace
}  // namespace vel
