#!/usr/bin/env bash
# Times `vel_launcher --check` as whole processes against generated game folders served over
# loopback: cold (no hash cache file), warm (every file a cache hit) and --full, next to
# sha256sum over the same files and `openssl speed -evp sha256` times the worker count.
#
#   bench/check.sh BUILD_DIR [DATA_DIR] [FILE_COUNT...]
#
# BUILD_DIR: a Release build (cmake -DCMAKE_BUILD_TYPE=Release, no sanitizers).
# DATA_DIR:  where the game folders are generated (default /tmp/vel-bench); kept between runs.
# FILE_COUNT: default "10000 100000".
#
# Every figure is the best of three runs. The files sit in the page cache for every run (sha256sum reads them first), so "cold" means
# "no hash cache file", not "cold disk": the figures compare hashing speed, not the disk.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_need strace time python3 openssl coreutils findutils
build=$(cd "${1:?usage: bench/check.sh BUILD_DIR [DATA_DIR] [FILE_COUNT...]}" && pwd)
data=${2:-/tmp/vel-bench}
shift $(($# >= 2 ? 2 : 1))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)

bench_launchers "$build"

procs=$(nproc)
workers=$((procs < 8 ? procs : 8))
mkdir -p "$data"
bench_workdir

now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
mibs() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / 1048576 / s }'; }

# openssl's rate for 1 MiB blocks on one core, and on every worker at once, in MiB/s (openssl
# measures CPU time). The two differ: on a virtual machine the cores share more than a
# multiplication assumes.
# This machine's speed wanders by a third from one run to the next: everything timed here is
# the best of three runs.
openssl_mib() {
    for _ in 1 2 3; do
        openssl speed "$@" -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null |
            awk '/^sha256/ { v = $NF; sub(/k$/, "", v); printf "%.0f\n", v * 1000 / 1048576 }'
    done | sort -n | tail -n1
}
openssl_rate=$(openssl_mib)
openssl_multi=$(openssl_mib -multi "$workers")
echo "openssl speed -evp sha256 (1 MiB blocks): ${openssl_rate} MiB/s on one core," \
    "x ${workers} workers = $((openssl_rate * workers)) MiB/s;" \
    "-multi ${workers} (all at once): ${openssl_multi} MiB/s"
echo

for n in "${counts[@]}"; do
    dir=$data/g$n
    if [ "$n" -ge 100000 ]; then large_mib=256; else large_mib=64; fi
    python3 "$here/gen_game.py" --files "$n" --out "$dir" --large 4 --large-mib "$large_mib"
    game=$dir/game
    cache=$game/.vel_launcher_cache.json
    files=$((n + 4))
    bytes=$(find "$game" -type f ! -name '.vel_launcher_cache.json*' -printf '%s\n' |
        awk '{ s += $1 } END { printf "%.0f", s }')

    # sha256sum reads every file once more, which also puts them all in the page cache.
    (cd "$game" && /usr/bin/time -f '%e %U %S' -o "$tmp/sum1.time" sh -c \
        "find . -type f ! -name '.vel_launcher_cache.json*' -print0 | xargs -0 sha256sum" \
        >/dev/null)
    (cd "$game" && /usr/bin/time -f '%e %U %S' -o "$tmp/sumw.time" sh -c \
        "find . -type f ! -name '.vel_launcher_cache.json*' -print0 |
         xargs -0 -P $workers -n 2000 sha256sum" >/dev/null)
    sum1=$(awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$tmp/sum1.time")
    sumw=$(awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$tmp/sumw.time")

    start_vel_serve "$serve" "$tmp/serve.out" "$dir/content"
    server_pid=$VEL_SERVE_PID
    url=${VEL_SERVE_BASE%/}/client/manifest.json

    run() {  # run NAME [extra options...]: prints "wall cpu" seconds; checks the summary line
        local name=$1
        shift
        /usr/bin/time -f '%e %U %S' -o "$tmp/$name.time" \
            "$launcher" --check --manifest-url "$url" --game-dir "$game" "$@" \
            >"$tmp/$name.out" 2>&1 ||
            { echo "vel_launcher failed ($name):" >&2; tail "$tmp/$name.out" >&2; exit 1; }
        grep -q "sama $files · perlu diperbarui 0" "$tmp/$name.out" ||
            { echo "unexpected result ($name):" >&2; tail "$tmp/$name.out" >&2; exit 1; }
        awk '{ printf "%.2f %.2f", $1, $2 + $3 }' "$tmp/$name.time"
    }

    best_of_3() {  # best_of_3 NAME [options...]: the fastest of three runs, "wall cpu"
        for _ in 1 2 3; do
            [ "$1" = cold ] && rm -f "$cache"
            run "$@"
            echo
        done | sort -n | head -n1
    }
    cold=$(best_of_3 cold)
    warm=$(best_of_3 warm)
    full=$(best_of_3 full --full)
    # A warm check must not read any game file: count the game files it opens.
    strace -f -qq -e trace=openat,open -o "$tmp/strace.out" \
        "$launcher" --check --manifest-url "$url" --game-dir "$game" >/dev/null 2>&1 ||
        { echo "vel_launcher failed under strace" >&2; exit 1; }
    # Folders held open to look files up in them (O_PATH) cannot be read; a file opened
    # relative to such a folder shows as "openat(N, name".
    grep -v O_PATH "$tmp/strace.out" |
        grep -e "AT_FDCWD, \"$game/data/" -e "AT_FDCWD, \"$game/paks/" -e 'openat([0-9][0-9]*, "' \
            >"$tmp/opened.txt" || true
    opened=$(wc -l <"$tmp/opened.txt")

    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=

    echo "== $files files, $((bytes / 1048576)) MiB, $workers workers"
    printf '  %-26s %8s %8s %10s %10s\n' "" "wall s" "cpu s" "MiB/wall-s" "MiB/cpu-s"
    for row in "check, no cache file:$cold" "check --full:$full" \
        "sha256sum, 1 process:$sum1" "sha256sum, $workers processes:$sumw"; do
        label=${row%%:*}
        read -r wall cpu <<<"${row#*:}"
        printf '  %-26s %8s %8s %10s %10s\n' "$label" "$wall" "$cpu" \
            "$(mibs "$bytes" "$wall")" "$(mibs "$bytes" "$cpu")"
    done
    read -r wall cpu <<<"$warm"
    printf '  %-26s %8s %8s   game files opened: %s\n' "check, warm cache" "$wall" "$cpu" \
        "$opened"
    if [ "$opened" -ne 0 ]; then
        echo "FAILED: the warm check opened $opened game files (expected none):" >&2
        head -5 "$tmp/opened.txt" >&2
        exit 1
    fi
    for row in "cold:$cold" "full:$full"; do
        read -r wall cpu <<<"${row#*:}"
        awk -v name="${row%%:*}" -v b="$bytes" -v w="$wall" -v c="$cpu" -v r="$openssl_rate" \
            -v m="$openssl_multi" -v n="$workers" 'BEGIN { mib = b / 1048576
            printf "  %s: %.0f%% of openssl x %d workers (wall), %.0f%% of openssl -multi %d " \
            "(wall), %.0f%% of openssl per cpu-second\n", name, 100 * mib / w / (r * n), n,
            100 * mib / w / m, n, 100 * mib / c / r }'
    done
    echo
done
