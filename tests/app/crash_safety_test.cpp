// Killing the launcher (SIGKILL) at random moments of `--update` never leaves a game file that is
// neither its old nor its new content, and the next uninterrupted run repairs the whole folder.
// The kill lands anywhere: while planning hashes, mid-download of a large file, mid-download of
// the bundle zip, mid-extraction, between a rename and the cache save.
// POSIX only: the kill and the child's control use fork and signals.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/launcher_fixture.hpp"
#include "content_server.hpp"
#include "core/hashing/sha256.hpp"
#include "net/http.hpp"
#include "publish.hpp"
#include "update/partials.hpp"

extern char** environ;

namespace vel::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// What the game folder holds for a file before the update.
enum class Old { Missing, Same, Differs };

struct Layout {
    const char* rel;
    std::size_t new_size;
    Old old;
    std::size_t old_size;  // for Differs
};

// Mixed sizes: large files so a kill often lands mid-download, tiny and empty ones, and the
// "assets" folder published as one bundle (all of it needed, so the zip is pulled and a kill
// can land mid-extraction).
const Layout LAYOUT[] = {
    {"bin/game.bin", 3 * MiB, Old::Differs, 3 * MiB},  // same size, other bytes
    {"data/world.pak", 4 * MiB, Old::Missing, 0},
    {"data/textures.pak", 2 * MiB, Old::Differs, 1 * MiB},
    {"data/items.db", 512 * KiB, Old::Missing, 0},
    {"data/npc.db", 256 * KiB, Old::Differs, 200 * KiB},
    {"audio/music.ogg", 3 * MiB / 2, Old::Differs, 2 * MiB},  // shrinks
    {"audio/effects.ogg", 1 * MiB, Old::Same, 0},
    {"maps/m01.map", 300 * KiB, Old::Missing, 0},
    {"maps/m02.map", 200 * KiB, Old::Same, 0},
    {"maps/m03.map", 150 * KiB, Old::Differs, 150 * KiB},
    {"maps/m04.map", 100 * KiB, Old::Missing, 0},
    {"maps/m05.map", 250 * KiB, Old::Differs, 90 * KiB},
    {"lang/id.json", 20 * KiB, Old::Differs, 19 * KiB},
    {"lang/en.json", 20 * KiB, Old::Same, 0},
    {"readme.txt", 40, Old::Differs, 38},
    {"version.txt", 6, Old::Differs, 6},
    {"empty.flag", 0, Old::Missing, 0},
    {"config/defaults.ini", 120, Old::Same, 0},
    {"config/keys.ini", 80, Old::Missing, 0},
    {"assets/ui/atlas.png", 1200 * KiB, Old::Missing, 0},
    {"assets/ui/font.ttf", 600 * KiB, Old::Differs, 500 * KiB},
    {"assets/ui/icons.txt", 10, Old::Missing, 0},
    {"assets/models/hero.mdl", 1 * MiB, Old::Missing, 0},
    {"assets/models/npc.mdl", 400 * KiB, Old::Differs, 400 * KiB},
    {"assets/sfx/a01.wav", 64 * KiB, Old::Missing, 0},
    {"assets/sfx/a02.wav", 48 * KiB, Old::Differs, 40 * KiB},
    {"assets/sfx/a03.wav", 32 * KiB, Old::Missing, 0},
    {"assets/sfx/a04.wav", 16 * KiB, Old::Differs, 16 * KiB},
    {"assets/sfx/a05.wav", 24 * KiB, Old::Missing, 0},
    {"assets/sfx/a06.wav", 8 * KiB, Old::Missing, 0},
};

// A file the manifest does not list: without deletion switched on it must never change.
constexpr const char* UNLISTED = "saves/slot1.sav";

struct Target {
    std::string rel;
    std::optional<std::string> old_content;  // nullopt: absent before the update
    std::string old_sha;
    std::string new_sha;
};

// A child process that can be killed at any moment; its output goes to a file.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const fs::path& log_path) {
        // Everything is built before fork: the child only makes async-signal-safe calls.
        std::vector<char*> cargv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        const auto changes = no_proxy_env();
        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) {
            const std::string entry(*e);
            if (!changes.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
        }
        for (const auto& [name, value] : changes)
            if (value) env.push_back(name + "=" + *value);
        std::vector<char*> cenv;
        for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
        cenv.push_back(nullptr);

        const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0) throw std::system_error(errno, std::generic_category(), "open");
        pid_ = ::fork();
        if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
        if (pid_ == 0) {
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(in);
    }
    ~Child() {
        if (pid_ > 0) kill_and_reap();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Raw wait status.
    int kill_and_reap() {
        ::kill(pid_, SIGKILL);
        return reap();
    }
    // Waits at most `limit` for the child to end by itself, then kills it.
    int wait(milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return status;
            }
            if (r < 0 && errno != EINTR) break;
            std::this_thread::sleep_for(milliseconds(2));
        }
        return kill_and_reap();
    }

  private:
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

    pid_t pid_ = -1;
};

std::string tail_of(const fs::path& log_path, std::size_t max_chars = 4000) {
    std::ifstream in(log_path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.size() > max_chars ? "…" + text.substr(text.size() - max_chars) : text;
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

class CrashSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        // A killed client makes the server's next write fail; that must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        fs::create_directories(content());
        server_.start();

        std::uint32_t seed = 1;
        for (const auto& l : LAYOUT) {
            const std::string fresh = make_bytes(l.new_size, seed++);
            write_file(source() / l.rel, fresh);
            Target t{l.rel, std::nullopt, "", sha256_hex(fresh)};
            if (l.old == Old::Same) t.old_content = fresh;
            if (l.old == Old::Differs) t.old_content = make_bytes(l.old_size, 1000 + seed);
            if (t.old_content) t.old_sha = sha256_hex(*t.old_content);
            if (l.old == Old::Differs) {
                ASSERT_NE(t.old_sha, t.new_sha) << l.rel;
            }
            targets_.push_back(std::move(t));
        }
        publish::PublishRequest request;
        request.game_dir = source();
        request.base_url = server_.url();
        request.game_version = "2.0.0";
        request.bundles = {"assets"};
        const auto published = publish::publish(request, content());
        ASSERT_EQ(published.files.size(), targets_.size());
        ASSERT_EQ(published.bundles.size(), 1u);
    }
    // Our own kept-alive connections would hold the server's stop (the children's die with
    // them).
    void TearDown() override { http_drop_connections(); }

    fs::path source() const { return home_.scratch() / "source"; }
    fs::path content() const { return home_.scratch() / "content"; }
    fs::path game() const { return home_.scratch() / "game"; }
    fs::path log_path() const { return home_.scratch() / "run.log"; }

    std::vector<std::string> args(const std::string& mode) const {
        return {mode, "--manifest-url", server_.url("manifest.json"), "--game-dir",
                game().string()};
    }

    // The folder as it was before the update, hash cache and leftovers of earlier runs gone.
    void restore_old() {
        fs::remove_all(game());
        fs::create_directories(game());
        for (const auto& t : targets_)
            if (t.old_content) write_file(game() / t.rel, *t.old_content);
        write_file(game() / UNLISTED, "progress");
    }

    Child spawn_update() const {
        std::vector<std::string> argv{home_.exe().string()};
        const auto rest = args("--update");
        argv.insert(argv.end(), rest.begin(), rest.end());
        return Child(argv, log_path());
    }

    // Every listed file is whole: absent only when it was absent before, otherwise exactly the
    // old or the new content. Counts the files already new in `*fresh`.
    std::vector<std::string> inspect(int* fresh) const {
        std::vector<std::string> problems;
        *fresh = 0;
        for (const auto& t : targets_) {
            const fs::path p = game() / t.rel;
            std::error_code ec;
            const auto st = fs::symlink_status(p, ec);
            if (ec || st.type() == fs::file_type::not_found) {
                if (t.old_content) problems.push_back(t.rel + ": present before, now absent");
                continue;
            }
            if (st.type() != fs::file_type::regular) {
                problems.push_back(t.rel + ": no longer a regular file");
                continue;
            }
            const std::string sha = sha256_file(p);
            if (sha == t.new_sha)
                ++*fresh;
            else if (!t.old_content || sha != t.old_sha)
                problems.push_back(t.rel + ": neither old nor new content (size " +
                                   std::to_string(fs::file_size(p)) + ", sha256 " + sha + ")");
        }
        if (read_file(game() / UNLISTED) != "progress")
            problems.push_back(std::string(UNLISTED) + ": unlisted file changed");
        return problems;
    }

    int already_new() const {
        int n = 0;
        for (const auto& t : targets_)
            if (t.old_content && t.old_sha == t.new_sha) ++n;
        return n;
    }

    LauncherHome home_;  // before the server, whose folder lies inside it
    ContentServer server_{home_.scratch() / "content"};
    std::vector<Target> targets_;
};

TEST_F(CrashSafety, KilledUpdatesLeaveWholeFilesAndTheNextRunRepairs) {
    // Calibration: the fastest of two uninterrupted runs from the old state.
    milliseconds calibrated{0};
    for (int i = 0; i < 2; ++i) {
        restore_old();
        const auto start = Clock::now();
        Child child = spawn_update();
        const int status = child.wait(milliseconds(60000));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "uninterrupted update failed:\n"
            << tail_of(log_path());
        if (i == 0) {
            const std::string out = tail_of(log_path(), 1u << 20);
            ASSERT_NE(out.find("Menarik bundel bundles/assets.zip"), std::string::npos) << out;
        }
        int fresh = 0;
        const auto problems = inspect(&fresh);
        ASSERT_TRUE(problems.empty()) << problems.front();
        ASSERT_EQ(fresh, static_cast<int>(targets_.size()));
        calibrated = i == 0 ? took : std::min(calibrated, took);
    }

    const std::uint64_t seed = env_number("VEL_CRASH_SEED", 20261216);
    const int runs = static_cast<int>(env_number("VEL_CRASH_RUNS", 24));
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::int64_t> pick(0, calibrated.count());

    int killed = 0, mid_update = 0;
    for (int run = 0; run < runs; ++run) {
        // Every third run starts where the killed one before it stopped, with its hash cache,
        // ".part" files and bundle copy: files stay within old and new content either way.
        const bool chained = run % 3 == 2;
        if (!chained) restore_old();
        const milliseconds delay{pick(rng)};
        Child child = spawn_update();
        std::this_thread::sleep_for(delay);
        const int status = child.kill_and_reap();
        const bool by_kill = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        killed += by_kill;

        int fresh = 0;
        const auto problems = inspect(&fresh);
        if (by_kill && !chained && fresh > already_new() &&
            fresh < static_cast<int>(targets_.size()))
            ++mid_update;
        if (!problems.empty()) {
            std::string all;
            for (const auto& p : problems) all += "\n  " + p;
            FAIL() << "seed " << seed << ", run " << run << (chained ? " (chained)" : "")
                   << ", kill after " << delay.count() << " ms of " << calibrated.count()
                   << " ms (killed: " << by_kill << "):" << all
                   << "\nlauncher output (what it flushed before the kill):\n"
                   << tail_of(log_path());
        }
    }
    std::printf("  [crash] seed %llu: %d runs, %d killed, %d mid-update, calibrated %lld ms\n",
                static_cast<unsigned long long>(seed), runs, killed, mid_update,
                static_cast<long long>(calibrated.count()));
    // The kills must really have interrupted updates, or the test proves nothing.
    EXPECT_GE(killed, runs / 4);
    EXPECT_GE(mid_update, 1);

    // The folder as the last kill left it, with whatever temporary files and hash cache: one
    // plain run repairs it, and a check then finds nothing to do.
    const auto repair = home_.run(args("--update"));
    ASSERT_EQ(repair.status, 0) << repair.out << repair.err;
    int fresh = 0;
    const auto problems = inspect(&fresh);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(fresh, static_cast<int>(targets_.size())) << repair.out;

    const auto check = home_.run(args("--check"));
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(
        check.out.find("  sama " + std::to_string(targets_.size()) + " · perlu diperbarui 0\n"),
        std::string::npos)
        << check.out;
}

// One big file served at a set rate, and the update that fetches it into an empty game folder.
class CrashResume : public ::testing::Test {
  protected:
    void serve(std::size_t size, unsigned seed, std::size_t rate) {
        ::signal(SIGPIPE, SIG_IGN);
        fs::create_directories(content);
        fs::create_directories(game);
        big = make_bytes(size, seed);
        write_file(content / "big.bin", big);
        server = std::make_unique<ContentServer>(content);
        server->set_rate(rate);
        server->start();
        const nlohmann::json manifest = {
            {"base_url", server->url()},
            {"files", {{{"path", "big.bin"}, {"sha256", sha256_hex(big)}, {"size", big.size()}}}}};
        write_file(content / "manifest.json", manifest.dump());
        args = {home.exe().string(),          "--update",   "--manifest-url",
                server->url("manifest.json"), "--game-dir", game.string()};
    }
    void TearDown() override { http_drop_connections(); }

    LauncherHome home;
    const fs::path content = home.scratch() / "content";
    const fs::path game = home.scratch() / "game";
    std::string big;
    std::unique_ptr<ContentServer> server;
    std::vector<std::string> args;
};

// A kill in the middle of a big file's download keeps its partial file and its validator; the
// next run continues it with a Range request, so the server sends the file about once.
TEST_F(CrashResume, AKilledDownloadIsContinuedByTheNextRun) {
    serve(8 * MiB, 9, 2 * MiB);  // slow enough for the kill to land mid-file
    auto partial = [&]() -> std::optional<fs::path> {
        for (const auto& e : fs::directory_iterator(game))
            if (e.path().extension() == ".part") return e.path();
        return std::nullopt;
    };
    {
        Child child(args, home.scratch() / "killed.log");
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            const auto p = partial();
            std::error_code ec;
            if (p && fs::file_size(*p, ec) >= 3 * MiB) break;
            std::this_thread::sleep_for(milliseconds(20));
        }
        child.kill_and_reap();
    }
    const auto kept = partial();
    ASSERT_TRUE(kept) << tail_of(home.scratch() / "killed.log");
    EXPECT_EQ(kept->filename().string(), "big.bin" + resumable_suffix(sha256_hex(big)));
    EXPECT_TRUE(fs::exists(fs::path(kept->string() + ".tag")));
    EXPECT_FALSE(fs::exists(game / "big.bin"));

    const ProcessResult again = home.run(std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(read_file(game / "big.bin"), big);
    const double sent = static_cast<double>(server->bytes_sent()) / static_cast<double>(big.size());
    std::printf("  [resume] killed mid-file and run again: the server sent %.3f of its size\n",
                sent);
    EXPECT_LE(sent, 1.1);
    EXPECT_FALSE(partial());
    EXPECT_FALSE(fs::exists(fs::path(kept->string() + ".tag")));
}

// On a slow line the partial file grows as the bytes come, not a whole buffer at a time: a run
// killed after a few seconds leaves them for the next.
TEST_F(CrashResume, ASlowDownloadKilledKeepsWhatArrived) {
    serve(2 * MiB, 10, 128 * 1024);
    {
        Child child(args, home.scratch() / "killed.log");
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline && server->bytes_sent() < 512 * 1024)
            std::this_thread::sleep_for(milliseconds(20));
        std::this_thread::sleep_for(milliseconds(1500));  // a flush is due meanwhile
        child.kill_and_reap();
    }
    std::error_code ec;
    const fs::path part = game / ("big.bin" + resumable_suffix(sha256_hex(big)));
    EXPECT_GE(fs::file_size(part, ec), 256u * 1024) << tail_of(home.scratch() / "killed.log");
}

}  // namespace
}  // namespace vel::test

#endif
