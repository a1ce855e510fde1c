/*
 * Tests for the platform layer against the real file system, each in a fresh TempDir: the
 * executable's own path, protected names, stat of regular files, folder-relative stat and batched
 * reads, replacement, flushing and modes, failure texts, exclusive file creation, folder creation,
 * free space and detached starts. The folder-relative FolderStat and the batched FileBatch have no
 * fixed expected values; each of their answers is checked against stat_regular_utf8 or open_read
 * on the same full path. read_all turns any ReadFile into comparable text, or nothing. Tests that
 * use POSIX calls build only where _WIN32 is not defined.
 */
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/paths/protect.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vel {
namespace {

namespace fs = std::filesystem;

// The test binary is named test_platform plus the system's executable suffix, so the path must
// lead to the running program itself, absolute and not relative to the working folder.
TEST(Platform, ExecutablePathIsThisTestProgram) {
    const auto exe = platform::executable_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.filename(), std::string("test_platform") + test::EXE_SUFFIX);
}

TEST(Platform, ProtectedNames) {
    const auto names = _self_names();
    EXPECT_TRUE(names.count("launcher.cfg.json"));
    EXPECT_TRUE(names.count(".vel_launcher_cache.json"));
    EXPECT_TRUE(names.count("vel_launcher.cpp"));
    EXPECT_TRUE(names.count(std::string("test_platform") + test::EXE_SUFFIX));  // this program
    EXPECT_TRUE(names.count(".vel_launcher_cache.json.tmp"));
    EXPECT_TRUE(names.count(".vel_launcher.lock"));
    EXPECT_TRUE(names.count(".vel_manifest_serial"));
    EXPECT_TRUE(names.count(".vel_manifest_serial.tmp"));
    EXPECT_TRUE(names.count(".vel_installed"));
    EXPECT_TRUE(names.count(".vel_installed.tmp"));
    // Exactly ten names, so a name added to or dropped from _self_names without a matching line
    // above fails here.
    EXPECT_EQ(names.size(), 10u);
    // A file system that ignores case would take any spelling for the same file.
    for (const char* name :
         {"launcher.cfg.json", "Launcher.cfg.json", "LAUNCHER.CFG.JSON", ".VEL_LAUNCHER_CACHE.json",
          "Vel_Launcher.CPP", ".Vel_Launcher.LOCK", ".VEL_MANIFEST_SERIAL"})
        EXPECT_TRUE(is_protected_name(name)) << name;
    // Near misses: the name without its suffix, with an extra suffix, with a leading character,
    // and the empty name. Matching is on the whole name, not a prefix or a part.
    for (const char* name : {"launcher.cfg", "launcher.cfg.json.bak", "xlauncher.cfg.json", ""})
        EXPECT_FALSE(is_protected_name(name)) << name;
}

#ifndef _WIN32

TEST(Platform, StatRegular) {
    test::TempDir tmp;
    const auto file = tmp / "f.bin";
    test::write_file(file, "hello");
    // A time with a nanosecond part, to see that nothing is rounded away.
    const timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
    // With AT_FDCWD and flags 0, both access and modification time are set to 1700000000 s and
    // 123456789 ns. stat_regular must then give 1700000000 * 10^9 + 123456789 =
    // 1700000000123456789.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    const auto st = platform::stat_regular(file);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->size, 5u);
    EXPECT_EQ(st->mtime_ns, 1700000000123456789LL);

    fs::create_symlink(file, tmp / "link");
    const auto linked = platform::stat_regular(tmp / "link");
    ASSERT_TRUE(linked.has_value());  // links are followed
    EXPECT_EQ(linked->size, 5u);
    EXPECT_EQ(linked->mtime_ns, st->mtime_ns);

    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    // A dangling link, a folder and a missing name all give no value: only something that is a
    // regular file after links are followed gets an answer.
    EXPECT_FALSE(platform::stat_regular(tmp / "dangling").has_value());
    EXPECT_FALSE(platform::stat_regular(tmp.path()).has_value());
    EXPECT_FALSE(platform::stat_regular(tmp / "missing").has_value());
}

// What a ReadFile holds, read to its end; nothing when it is not open or a read fails.
std::optional<std::string> read_all(platform::ReadFile file) {
    if (!file.is_open()) return std::nullopt;
    std::string out;
    char buf[7];  // smaller than the files: several reads each
    for (;;) {
        const auto got = file.read(buf, sizeof buf);
        // A negative count is a failed read. Nothing is returned instead of the text so far, so a
        // failed read never compares equal to a whole one.
        if (got < 0) return std::nullopt;
        if (got == 0) return out;
        out.append(buf, static_cast<std::size_t>(got));
    }
}

// Folder by folder, one FolderStat answers every path exactly as stat_regular and open_read do,
// whether it stays in a folder, moves to another or comes back; links (file or folder) are
// followed alike.
TEST(Platform, FolderStatAnswersLikeStatRegular) {
    test::TempDir tmp;
    fs::create_directories(tmp / "a" / "sub");
    fs::create_directories(tmp / "b");
    test::write_file(tmp / "a" / "one", "1");
    test::write_file(tmp / "a" / "two", "22 and a few more bytes");
    test::write_file(tmp / "b" / "three", "333");
    test::write_file(tmp / "plain", "x");
    fs::create_symlink(tmp / "a" / "two", tmp / "b" / "to_file");
    fs::create_symlink(tmp / "a", tmp / "to_folder");
    fs::create_symlink(tmp / "nowhere", tmp / "b" / "dangling");
    const std::string root = platform::utf8_path(tmp.path()) + "/";
    // "a/one" and "b/three" come again after other folders have been visited. "plain/file" uses a
    // file as a folder, "missing/file" has no folder, and "to_folder" passes through a folder
    // link.
    const std::string rels[] = {"a/one",         "a/two",     "a/sub",        "a/missing",
                                "b/three",       "b/to_file", "b/dangling",   "a/one",
                                "to_folder/two", "plain",     "missing/file", "plain/file",
                                "to_folder/sub", "b/three"};
    platform::FolderStat folders;
    for (const std::string& rel : rels) {
        const std::string path = root + rel;
        const auto want = platform::stat_regular_utf8(path);
        // The second argument is where the name starts, just after the last slash. For root +
        // "a/one" it points at "one", and the part before it is the folder.
        const auto got = folders.stat_regular(path, path.rfind('/') + 1);
        ASSERT_EQ(got.has_value(), want.has_value()) << rel;
        if (got) {
            EXPECT_EQ(got->size, want->size) << rel;
            EXPECT_EQ(got->mtime_ns, want->mtime_ns) << rel;
        }
        const auto content = read_all(folders.open_read(path, path.rfind('/') + 1));
        // Both sides are nothing when the file cannot be opened, so missing files, folders and
        // dangling links must fail alike.
        EXPECT_EQ(content, read_all(platform::open_read(path))) << rel;
        if (got) {
            // Where a file was found, its content must also match what the test support reads
            // directly through tmp / rel.
            EXPECT_EQ(content, test::read_file(tmp / rel)) << rel;
        }
    }
}

// A batch reads what open_read reads, file by file, through batches that follow each other in
// one FileBatch (the ring's file slots and the held folders are reused). Where the system has
// no ring the batch says so and the caller reads each file itself.
TEST(Platform, FileBatchReadsWhatOpenReadReads) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    platform::FileBatch batch;
    // ready() is false where the system has no batched reads. The test is skipped rather than
    // failed, since callers then read each file themselves.
    if (!batch.ready()) GTEST_SKIP() << "no batched reads on this system";
    test::TempDir tmp;
    fs::create_directories(tmp / "a" / "sub");
    test::write_file(tmp / "a" / "one", "1");
    test::write_file(tmp / "a" / "two", "22 and a few more bytes");
    test::write_file(tmp / "a" / "empty", "");
    // At 200000 bytes this is the largest file, one byte below WANT, so a whole read must reach
    // its end.
    test::write_file(tmp / "b" / "three", test::make_bytes(200000, 3));
    fs::create_symlink(tmp / "a" / "two", tmp / "b" / "to_file");
    fs::create_symlink(tmp / "a", tmp / "to_folder");
    fs::create_symlink(tmp / "nowhere", tmp / "b" / "dangling");
    const std::string root = platform::utf8_path(tmp.path()) + "/";
    const std::string rels[] = {"a/one",     "a/two",     "a/empty",       "a/sub",
                                "a/missing", "b/three",   "b/to_file",     "b/dangling",
                                "a/one",     "missing/f", "to_folder/two", "a/one/not_a_folder"};
    std::vector<std::string> added;
    // Runs the batch, checks entry k against a fresh open_read of added[k], then clears both.
    // Indexes start again at 0 for the next batch in the same FileBatch.
    auto check = [&] {
        batch.run();
        for (std::size_t k = 0; k < added.size(); ++k) {
            const std::string& rel = added[k];
            const auto got = batch.bytes(k);
            const auto want = read_all(platform::open_read(root + rel));
            ASSERT_EQ(got.has_value(), want.has_value()) << rel;
            if (got) {
                EXPECT_EQ(*got, *want) << rel;
            }
        }
        batch.clear();
        added.clear();
    };
    // Eight rounds of twelve paths make 96 adds. Each time MAX_FILES is reached or fits refuses
    // another WANT bytes, the batch is run and cleared mid-stream and then reused.
    for (int round = 0; round < 8; ++round) {
        for (const std::string& rel : rels) {
            const std::string path = root + rel;
            constexpr std::size_t WANT = 200001;  // each file whole, and the end seen
            // The check comes before add, so a batch is never asked to take an entry it has no
            // slot or room for.
            if (batch.size() == platform::FileBatch::MAX_FILES || !batch.fits(WANT)) check();
            batch.add(path, path.rfind('/') + 1, WANT);
            added.push_back(rel);
        }
    }
    // Runs whatever the loop left in the batch.
    check();
    // A read shorter than the file gives its first bytes.
    const std::string two = root + "a/two";
    batch.add(two, two.rfind('/') + 1, 5);
    batch.run();
    // With a limit of 5, "22 and a few more bytes" gives its first five bytes, "22 an".
    EXPECT_EQ(batch.bytes(0), std::optional<std::string_view>("22 an"));
    batch.clear();
}

TEST(Platform, ReplaceFile) {
    test::TempDir tmp;
    test::write_file(tmp / "new", "fresh");
    test::write_file(tmp / "old", "stale content");
    // Success is nullopt: the old name now has the new content, and the new name is gone.
    EXPECT_EQ(platform::replace_file(tmp / "new", tmp / "old"), std::nullopt);
    EXPECT_EQ(test::read_file(tmp / "old"), "fresh");
    EXPECT_FALSE(fs::exists(tmp / "new"));

    const auto failure = platform::replace_file(tmp / "missing", tmp / "old");
    ASSERT_TRUE(failure.has_value());
    EXPECT_NE(failure->find("No such file"), std::string::npos) << *failure;
    // A missing source gives a failure text, and the target keeps the content it had.
    EXPECT_EQ(test::read_file(tmp / "old"), "fresh");
}

TEST(Platform, FlushAndMode) {
    test::TempDir tmp;
    const auto file = tmp / "script.sh";
    test::write_file(file, "#!/bin/sh\n");
    EXPECT_EQ(platform::flush_to_disk(file), std::nullopt);
    // A missing file cannot be flushed, and that comes back as failure text rather than nullopt.
    EXPECT_TRUE(platform::flush_to_disk(tmp / "missing").has_value());

    EXPECT_EQ(platform::set_mode(file, 0755), std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so
    // an exact 0755 shows no extra bit was set.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(platform::set_mode(file, 0600), std::nullopt);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(platform::set_mode(tmp / "missing", 0644).has_value());
}

// System failures read the same everywhere: "[Errno N] text: 'path'".
TEST(Platform, FailureTextsNameTheErrorAndThePath) {
    test::TempDir tmp;
    const fs::path missing = tmp / "missing";
    const std::string no_such = "[Errno 2] No such file or directory: '" + missing.string() + "'";
    EXPECT_EQ(platform::set_mode(missing, 0644), no_such);
    EXPECT_EQ(platform::flush_to_disk(missing), no_such);
    // replace_file names both paths, source first, joined by " -> ".
    EXPECT_EQ(platform::replace_file(missing, tmp / "x"), "[Errno 2] No such file or directory: '" +
                                                              missing.string() + "' -> '" +
                                                              (tmp / "x").string() + "'");
    // Without a path there is no ": 'path'" part, only the number and the system's text.
    EXPECT_EQ(platform::errno_text(13), "[Errno 13] Permission denied");
}

// What stands at the temporary name before it is created; in every case the new file is a
// fresh, empty file of our own and nothing outside is touched.
enum class Before { Nothing, File, OpenFile, LinkOutside, DanglingLink, HardLinkOutside };

TEST(Platform, CreateExclusiveNeverSharesOrFollows) {
    for (const Before before :
         {Before::Nothing, Before::File, Before::OpenFile, Before::LinkOutside,
          Before::DanglingLink, Before::HardLinkOutside}) {
        // Each case gets its own TempDir, so nothing left by one case reaches the next.
        SCOPED_TRACE(static_cast<int>(before));
        test::TempDir tmp;
        const auto outside = tmp / "outside.txt";
        test::write_file(outside, "precious");
        const auto part = tmp / "game" / "x.part";
        fs::create_directories(part.parent_path());
        std::FILE* other = nullptr;  // another writer that opened the name first
        switch (before) {
            case Before::Nothing:
                break;
            case Before::File:
                test::write_file(part, "left over");
                break;
            case Before::OpenFile:
                // The other writer holds an open stream on whatever file the name meant before our
                // file is made.
                other = std::fopen(part.c_str(), "wb");
                ASSERT_NE(other, nullptr);
                break;
            case Before::LinkOutside:
                fs::create_symlink(outside, part);
                break;
            case Before::DanglingLink:
                fs::create_symlink(tmp / "nowhere", part);
                break;
            case Before::HardLinkOutside:
                fs::create_hard_link(outside, part);
                break;
        }

        // Must succeed in every case: a file, link or hard link standing at the name gives way to
        // a fresh file rather than being opened or followed.
        std::FILE* f = platform::create_exclusive(part);
        ASSERT_NE(f, nullptr) << std::strerror(errno);
        std::fputs("mine", f);
        if (other) {
            // The other writer keeps writing where it was: never into our file.
            std::fputs(std::string(64, '\0').c_str(), other);
            // This write goes to the file the other writer opened first, so our file must still
            // read exactly "mine" afterwards.
            std::fwrite("theirs", 1, 6, other);
            std::fclose(other);
        }
        ASSERT_EQ(std::fclose(f), 0);

        EXPECT_FALSE(fs::is_symlink(part));
        EXPECT_EQ(test::read_file(part), "mine");
        EXPECT_EQ(test::read_file(outside), "precious");
        // A dangling link must not be followed into creating its target.
        EXPECT_FALSE(fs::exists(tmp / "nowhere"));
    }
}

TEST(Platform, CreateExclusiveLeavesAFolderAlone) {
    test::TempDir tmp;
    test::write_file(tmp / "x.part" / "keep", "x");
    errno = 0;
    EXPECT_EQ(platform::create_exclusive(tmp / "x.part"), nullptr);
    // A folder at the name is refused with EISDIR, and nothing inside it is removed.
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(test::read_file(tmp / "x.part" / "keep"), "x");
}

TEST(Platform, MakeFolderRefusesLinksAndFiles) {
    test::TempDir tmp;
    fs::create_directories(tmp / "outside");
    fs::create_directory_symlink(tmp / "outside", tmp / "linked");
    test::write_file(tmp / "file", "x");
    fs::create_directories(tmp / "real");

    // Both a new folder and an existing real folder give nullopt.
    EXPECT_EQ(platform::make_folder(tmp / "new"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(tmp / "new"));
    EXPECT_EQ(platform::make_folder(tmp / "real"), std::nullopt);
    EXPECT_TRUE(platform::make_folder(tmp / "linked").has_value());
    EXPECT_TRUE(platform::make_folder(tmp / "file").has_value());
    // A link to a folder, a file, and a folder whose parent is missing are each refused; no
    // parents are created.
    EXPECT_TRUE(platform::make_folder(tmp / "missing" / "deeper").has_value());

    EXPECT_TRUE(platform::is_link(tmp / "linked"));
    EXPECT_FALSE(platform::is_link(tmp / "real"));
    // A missing name is not a link; is_link is true only for the link made above.
    EXPECT_FALSE(platform::is_link(tmp / "missing"));
}

TEST(Platform, FreeSpaceIsReported) {
    test::TempDir tmp;
    const auto free = platform::free_space(tmp.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    // A missing folder gives no value rather than zero.
    EXPECT_FALSE(platform::free_space(tmp / "missing").has_value());
}

TEST(Platform, StartDetachedRunsInANewSessionWithoutOurDescriptors) {
    test::TempDir tmp;
    // A descriptor without close-on-exec: the detached process must not see it.
    const int leaky = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaky, 3);
    const auto report = tmp / "report";
    const std::string script =
        "{ [ -e /proc/$$/fd/" + std::to_string(leaky) +
        " ] && echo leaked || echo closed; readlink /proc/$$/fd/0 /proc/$$/fd/2; "
        "cut -d' ' -f6 /proc/$$/stat; pwd -P; } > '" +
        report.string() + ".tmp'; mv '" + report.string() + ".tmp' '" + report.string() + "'";
    const fs::path work = tmp / "work dir";
    fs::create_directories(work);
    // The leaky descriptor stays open until the start has returned, so the child could have
    // inherited it.
    const auto failure = platform::start_detached({"/bin/sh", "-c", script}, work);
    ::close(leaky);
    ASSERT_EQ(failure, std::nullopt) << *failure;
    // The intermediate child has been reaped: no child of ours is left.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);

    // The detached process runs on its own, so the test waits for its report instead of for the
    // process.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(report); }));
    const std::string text = test::read_file(report);
    EXPECT_EQ(text.substr(0, text.find('\n')), "closed");
    // Standard input and standard error both lead to /dev/null.
    EXPECT_NE(text.find("\n/dev/null\n/dev/null\n"), std::string::npos) << text;
    // The last two lines: the session id and the working folder.
    const auto cwd_at = text.rfind('\n', text.size() - 2) + 1;
    // pwd -P gives the folder with links resolved, so it is compared with the canonical path.
    EXPECT_EQ(text.substr(cwd_at), fs::canonical(work).string() + "\n");
    const auto sid_line = text.substr(text.rfind('\n', cwd_at - 2) + 1);
    // stol reads the session id up to its newline. It must differ from ours, which shows the
    // process runs in a new session.
    EXPECT_NE(std::stol(sid_line), static_cast<long>(::getsid(0))) << text;
}

TEST(Platform, StartDetachedReportsAProgramThatCannotStart) {
    const auto failure = platform::start_detached({"/nonexistent/program"});
    ASSERT_TRUE(failure.has_value());
    // A program that cannot be found is reported by the start itself, with the system's "No such
    // file" text.
    EXPECT_NE(failure->find("No such file"), std::string::npos) << *failure;
    // An empty argument list is a failure, not a start.
    EXPECT_TRUE(platform::start_detached({}).has_value());
}

#endif

TEST(Platform, OpenFileAndUtf8Path) {
    test::TempDir tmp;
    const fs::path p = tmp / fs::path(u8"caf\u00e9.txt");
    std::FILE* f = platform::open_file(p, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    EXPECT_EQ(test::read_file(p), "x");
    // The result is the UTF-8 bytes of the u8 literal, and the separator is kept as "/".
    EXPECT_EQ(platform::utf8_path(fs::path(u8"a/caf\u00e9")), "a/caf\xC3\xA9");
    // Opening a missing file for reading gives nullptr rather than creating it.
    EXPECT_EQ(platform::open_file(tmp / "missing", "rb"), nullptr);
}

TEST(Platform, CreateNewFileRefusesAnythingStandingThere) {
#ifdef _WIN32
    GTEST_SKIP() << "wine 8 and mingw's std::filesystem cannot make symbolic links";
#endif
    test::TempDir tmp;
    test::TempDir outside;
    std::FILE* f = platform::create_new_file(tmp / "new.part");
    ASSERT_NE(f, nullptr);
    std::fputs("mine", f);
    std::fclose(f);
    EXPECT_EQ(test::read_file(tmp / "new.part"), "mine");

    test::write_file(outside / "victim", "precious");
    fs::create_symlink(outside / "victim", tmp / "link.part");
    fs::create_symlink(outside / "not_yet", tmp / "dangling.part");
    for (const char* name : {"new.part", "link.part", "dangling.part"}) {
        errno = 0;
        EXPECT_EQ(platform::create_new_file(tmp / name), nullptr) << name;
        // Each name is refused with EEXIST: an existing file, a link to one, and a dangling link
        // alike, so no link is ever followed.
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(test::read_file(tmp / "new.part"), "mine");
    EXPECT_EQ(test::read_file(outside / "victim"), "precious");
    // The dangling link's target was never created through it.
    EXPECT_FALSE(fs::exists(outside / "not_yet"));
}

}  // namespace
}  // namespace vel
