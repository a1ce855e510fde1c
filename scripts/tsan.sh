#!/usr/bin/env bash
# Runs the tests that use threads from a ThreadSanitizer build (make tsan). A data race or a
# lock-order inversion fails the run.
# Usage: scripts/tsan.sh BUILD_DIR
set -euo pipefail
build=${1:?build folder}
# The suppressions name libraries built without the sanitizer (Qt, the test server's library).
supp="$(cd "$(dirname "$0")/.." && pwd)/tests/tsan.supp"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$supp ${TSAN_OPTIONS:-}"
run() {
    local program=$1 filter=$2
    echo "  $program --gtest_filter=$filter"
    "$build/tests/$program" --gtest_brief=1 --gtest_filter="$filter"
}
run test_core 'OrderedRun.*:SerialQueue.*:HashCache.Concurrent*'
run test_update 'Plan.*:Reads/PlanReads.*:Extract.*:Cancel.*:ApplyBundle.*:Apply.CancelWhile*'
run test_net 'DownloadTest.*:DownloadRawTest.*'
# The window's hand-over: the post queue, the port, workers and slide threads posting into a
# window that is being destroyed (offscreen: no display needed).
QT_QPA_PLATFORM=offscreen run test_ui \
    'Plumbing.*:Slides.TheLastHandOverDecides:Slides.HandOverAfterTheWindowIsGoneIsDropped'
