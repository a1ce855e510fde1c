// How quickly a set cancel flag ends each phase of a check or an update, with the server
// silent, a file too big to hash or extract in the time, or a launcher download stalled.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "core/hashing/hash_cache.hpp"
#include "core/hashing/sha256.hpp"
#include "core/run/cancel.hpp"
#include "net/download.hpp"
#include "net/manifest.hpp"
#include "selfupdate/self_update.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zero_zip.hpp"
#include "update/extract.hpp"
#include "update/plan.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: a phase that does not watch the flag runs for many seconds in each case below.
constexpr auto BOUND = 1500ms;
// Long enough for every phase to be deep in its slow part when the flag is set (a request
// waiting for its answer gives way to the flag after half a second).
constexpr auto LEAD = 700ms;

// The server has answered with the head and part of the body, then says nothing more.
void stall_mid_body(test::RawConnection& c) {
    c.read_request();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'));
    c.hold(20s);
}

void silent(test::RawConnection& c) {
    c.read_request();
    c.hold(20s);
}

struct Phase {
    const char* name;
    // Runs the phase with the flag; returns how it ended, in words the case expects.
    std::function<std::string(const CancelFlag*)> run;
    std::string ended;
};

TEST(Cancel, EveryPhaseEndsSoonAfterTheFlagIsSet) {
    test::TempDir dir{"vel-cancel"};
    test::RawServer stalled(stall_mid_body);
    test::RawServer quiet(silent);
    const std::string digest(64, 'a');

    // A sparse file far bigger than can be hashed in the bound.
    const fs::path big_game = dir / "big";
    fs::create_directories(big_game);
    constexpr std::int64_t BIG = 16LL << 30;
    { std::ofstream(big_game / "big.bin"); }
    fs::resize_file(big_game / "big.bin", BIG);
    const Json big_manifest = {
        {"files", {{{"path", "big.bin"}, {"sha256", digest}, {"size", BIG}}}}};

    // A member that inflates to 2 GiB.
    const fs::path zip = dir / "zeros.zip";
    test::write_zero_zip(zip, "zeros.bin", 2000u << 20);

    const Phase phases[] = {
        {"manifest fetch, server silent",
         [&](const CancelFlag* cancel) {
             try {
                 fetch_manifest(quiet.url("/client/manifest.json"), cancel);
             } catch (const Cancelled& e) {
                 return std::string(e.what());
             }
             return std::string("not cancelled");
         },
         "dibatalkan"},
        {"file download, stalled body",
         [&](const CancelFlag* cancel) {
             auto failure = download_to(stalled.url("/f.bin"), dir / "dl" / "f.bin", digest, 100000,
                                        {}, cancel);
             if (fs::exists(dir / "dl" / "f.bin.part")) return std::string("part left");
             return failure.value_or("installed");
         },
         "dibatalkan"},
        {"file download, no answer",
         [&](const CancelFlag* cancel) {
             return download_to(quiet.url("/g.bin"), dir / "dl" / "g.bin", digest, 100000, {},
                                cancel)
                 .value_or("installed");
         },
         "dibatalkan"},
        {"hashing one big file",
         [&](const CancelFlag* cancel) {
             HashCache cache(big_game / ".cache.json");
             PlanOptions options;
             options.cancel = cancel;
             options.full = true;
             return plan_update(big_manifest, big_game, cache, options) ? std::string("planned")
                                                                        : std::string("none");
         },
         "none"},
        {"extracting one big member",
         [&](const CancelFlag* cancel) {
             WantedMap wanted;
             FileEntry entry;
             entry.path = "zeros.bin";
             entry.sha256 = digest;
             wanted.put(entry);
             fs::create_directories(dir / "out");  // the game folder exists before any update
             const ExtractResult result =
                 extract_members(zip, dir / "out", wanted, {}, TempNames(), cancel);
             if (fs::exists(dir / "out" / "zeros.bin.part")) return std::string("part left");
             return result.stopped.size() == 1 ? std::string("stopped") : std::string("ran");
         },
         "stopped"},
        {"launcher download, stalled body",
         [&](const CancelFlag* cancel) {
             const SelfUpdateInfo offer{"2.0.0", stalled.url("/launcher"), digest, 100000};
             const fs::path target = dir / "launcher";
             auto failure = apply_self_update(offer, target, {}, {}, cancel);
             for (const char* left : {".new", ".new.part", ".update.sh"}) {
                 fs::path p = target;
                 p += left;
                 if (fs::exists(p)) return std::string("left ") + left;
             }
             return failure.value_or("installed");
         },
         "dibatalkan"},
    };

    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        CancelFlag flag;
        std::string ended;
        Clock::time_point finished;
        std::thread worker([&] {
            ended = phase.run(&flag);
            finished = Clock::now();
        });
        std::this_thread::sleep_for(LEAD);
        const auto set_at = Clock::now();
        flag.set();
        worker.join();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(finished - set_at);
        std::cout << "[ figure ] cancel ends \"" << phase.name << "\" in " << took.count()
                  << " ms\n";
        EXPECT_EQ(ended, phase.ended);
        EXPECT_LT(took, BOUND);
    }
}

}  // namespace
}  // namespace vel
