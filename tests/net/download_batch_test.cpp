// Several downloads at once against real servers on 127.0.0.1: how many run together, that
// each ends once with download_to's texts, and that a cancel leaves nothing behind.
#include "net/download_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/hashing/sha256.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace vel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Files /f0 .. /fN whose answers wait a little, counting how many requests are open at once.
class Batch : public ::testing::Test {
  protected:
    void serve_files(std::size_t count, std::chrono::milliseconds hold) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::string body = "content of file " + std::to_string(i);
            bodies.push_back(body);
            server.on("/f" + std::to_string(i),
                      [this, body, hold](const httplib::Request&, httplib::Response& res) {
                          const int now = ++open;
                          int seen = most.load();
                          while (now > seen && !most.compare_exchange_weak(seen, now)) {
                          }
                          std::this_thread::sleep_for(hold);
                          --open;
                          res.set_content(body, "application/octet-stream");
                      });
        }
    }
    BatchItem item(std::size_t i) const {
        BatchItem it;
        it.url = server.url("/f" + std::to_string(i));
        it.dest = dir / ("f" + std::to_string(i));
        it.sha256 = sha256_hex(bodies[i]);
        it.size = static_cast<std::int64_t>(bodies[i].size());
        return it;
    }
    // Runs every served file; returns each one's end by index.
    std::map<std::size_t, std::optional<std::string>> run(const BatchOptions& options) {
        std::map<std::size_t, std::optional<std::string>> ends;
        download_batch(
            bodies.size(), [&](std::size_t i) { return std::optional<BatchItem>(item(i)); },
            [&](std::size_t i, std::optional<std::string> failure, std::exception_ptr raised) {
                EXPECT_FALSE(raised);
                EXPECT_FALSE(ends.count(i)) << "ended twice: " << i;
                ends[i] = std::move(failure);
            },
            options);
        return ends;
    }
    bool leftovers() const {
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".part") return true;
        return false;
    }

    test::TempDir dir{"vel-batch"};
    test::LoopbackServer server;
    std::vector<std::string> bodies;
    std::atomic<int> open{0};
    std::atomic<int> most{0};
};

TEST_F(Batch, RunsAsManyAtOnceAsAskedAndInstallsEveryFile) {
    struct Case {
        unsigned jobs;
        int most_at_once;
    } cases[] = {{1, 1}, {4, 4}, {0, 1}};
    serve_files(12, 60ms);
    for (const auto& c : cases) {
        most = 0;
        for (std::size_t i = 0; i < bodies.size(); ++i) fs::remove(dir / ("f" + std::to_string(i)));
        BatchOptions options;
        options.jobs = c.jobs;
        const auto ends = run(options);
        ASSERT_EQ(ends.size(), bodies.size()) << c.jobs;
        for (const auto& [i, failure] : ends) {
            EXPECT_FALSE(failure) << i << ": " << *failure;
            EXPECT_EQ(test::read_file(dir / ("f" + std::to_string(i))), bodies[i]);
        }
        EXPECT_EQ(most.load(), c.most_at_once) << "jobs " << c.jobs;
        EXPECT_FALSE(leftovers());
    }
    // Connections are kept between files and between batches: never more than the most jobs.
    EXPECT_LE(server.connections(), 4u);
}

TEST_F(Batch, ItemsSettledByTheCallerAndFailuresEndOnceEach) {
    serve_files(3, 0ms);
    server.status("/missing", 404);
    std::map<std::size_t, std::optional<std::string>> ends;
    BatchOptions options;
    options.jobs = 8;
    std::vector<std::size_t> asked;
    download_batch(
        5,
        [&](std::size_t i) -> std::optional<BatchItem> {
            asked.push_back(i);
            if (i == 1) return std::nullopt;  // settled by the caller
            if (i == 3) {
                BatchItem it = item(0);
                it.url = server.url("/missing");
                it.dest = dir / "missing";
                return it;
            }
            BatchItem it = item(i == 4 ? 2 : i);
            return it;
        },
        [&](std::size_t i, std::optional<std::string> failure, std::exception_ptr) {
            ends[i] = std::move(failure);
        },
        options);
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(ends.size(), 4u);
    EXPECT_FALSE(ends.count(1));
    EXPECT_FALSE(ends[0]);
    ASSERT_TRUE(ends[3]);
    EXPECT_NE(ends[3]->find("|berkasnya tidak ada di server"), std::string::npos) << *ends[3];
    // Items 2 and 4 share their target and partial file: they ran one after the other.
    EXPECT_FALSE(ends[2]);
    EXPECT_FALSE(ends[4]);
    EXPECT_FALSE(leftovers());
}

TEST_F(Batch, CancelEndsEveryRunningTransferAndLeavesNoPartialFile) {
    // Each answer sends part of its body, then stalls.
    for (std::size_t i = 0; i < 6; ++i) {
        bodies.push_back(std::string(100000, 'x'));
        server.on("/f" + std::to_string(i), [this](const httplib::Request&,
                                                   httplib::Response& res) {
            ++open;
            res.set_content_provider(100000, "application/octet-stream",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             const std::string piece(1000, 'x');
                                             return sink.write(piece.data(), piece.size());
                                         }
                                         std::this_thread::sleep_for(50ms);
                                         return sink.is_writable();
                                     });
        });
    }
    CancelFlag cancel;
    std::thread setter([&] {
        for (int i = 0; i < 400 && open.load() < 3; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        cancel.set();
    });
    BatchOptions options;
    options.jobs = 3;
    options.cancel = &cancel;
    const auto started = std::chrono::steady_clock::now();
    const auto ends = run(options);
    setter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // All three ran at once although none ended: a stalled transfer holds no other back.
    EXPECT_EQ(open.load(), 3);
    ASSERT_EQ(ends.size(), 3u);  // the others never started
    for (const auto& [i, failure] : ends) EXPECT_EQ(failure, std::string(CANCELLED_TEXT)) << i;
    EXPECT_FALSE(leftovers());
}

// Under a shared cap the transfers never get ahead of it by more than its allowance, however
// fast the network (loopback hands over megabytes in one turn), and every file still arrives
// whole. (How close to the cap a run stays is bench/network.sh's business.)
TEST_F(Batch, ASharedCapHoldsEveryTransferBack) {
    constexpr std::uint64_t RATE = 1 << 20;
    for (std::size_t i = 0; i < 4; ++i) {
        bodies.push_back(test::make_bytes(256 * 1024, static_cast<std::uint32_t>(i)));
        server.serve("/f" + std::to_string(i), bodies.back());
    }
    RateCap cap(RATE);
    BatchOptions options;
    options.jobs = 4;
    options.rate = &cap;
    const auto started = std::chrono::steady_clock::now();
    const auto ends = run(options);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(ends.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ends.at(i), std::nullopt);
        EXPECT_EQ(test::read_file(dir / ("f" + std::to_string(i))), bodies[i]);
    }
    // 1 MiB at 1 MiB/s, less the tenth of a second the cap lets through at once.
    EXPECT_GE(took, 0.85);
}

}  // namespace
}  // namespace vel
