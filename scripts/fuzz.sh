#!/usr/bin/env bash
# Runs every libFuzzer target for a set time, starting from the checked-in seeds in fuzz/corpus.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS_PER_TARGET
# New inputs go to BUILD_DIR/corpus (never into the checked-in seeds); a crash leaves its input
# in BUILD_DIR/crashes and makes the script fail. One line per target: executions and status.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build folder}
seconds=${2:-60}
targets=(paths url strict_json manifest hash_cache zip sha256_many signature_file chunk_index)
failed=0
mkdir -p "$build/crashes"
# The cache and zip targets write files for every input: in memory, where the file system
# allows it, and removed afterwards.
scratch_root=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_root=/dev/shm; fi
TMPDIR=$(mktemp -d "$scratch_root/vel-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
for t in "${targets[@]}"; do
    work="$build/corpus/$t"
    mkdir -p "$work"
    log="$build/fuzz_$t.log"
    status=ok
    if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" "$work" "fuzz/corpus/$t" \
        >"$log" 2>&1; then
        status=FAILED
        failed=1
    fi
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    printf '  fuzz_%-12s %10s executions  %s\n' "$t" "$execs" "$status"
    if [ "$status" != ok ]; then tail -30 "$log"; fi
done
exit $failed
