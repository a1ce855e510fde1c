#!/usr/bin/env bash
# Runs the tests that use threads from a ThreadSanitizer build (make tsan). A data race or a
# lock-order inversion fails the run.
# Usage: scripts/tsan.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
run() {
    local program=$1 filter=$2
    echo "  $program --gtest_filter=$filter"
    "$build/tests/$program" --gtest_brief=1 --gtest_filter="$filter"
}
run test_core 'OrderedRun.*:SerialQueue.*:HashCache.Concurrent*'
run test_update 'Plan.*:Reads/PlanReads.*:Extract.*:Cancel.*:ApplyBundle.*:Apply.CancelWhile*'
run test_net 'DownloadTest.*:DownloadRawTest.*'
