// Closing the window ends the process with status 0 at once, also while a worker runs.
#include <gtest/gtest.h>

#include <chrono>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace vel::test {
namespace {

TEST(WindowExit, ClosingWithABusyThreadExitsWithZero) {
    TempDir home("vel-ui-exit");
    ProcessOptions options;
    options.timeout = std::chrono::seconds(60);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result =
        run_process({VEL_UI_EXIT_PROBE_BIN, home.path().string()}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "closing");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
}  // namespace vel::test
