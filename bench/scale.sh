#!/usr/bin/env bash
# A check of a big game folder against its floors, side by side in one run:
#
#   warm check (every file a cache hit)   vs  find DIR -type f -printf '%s %T@\n'
#   cold check (no hash cache file)       vs  warm check + the files' bytes at openssl -multi rate
#   peak memory of each check             vs  3 x the manifest's size + 32 MiB
#
#   bench/scale.sh BUILD_DIR [FILE_COUNT] [DATA_DIR]
#
# BUILD_DIR: a Release build with vel_launcher and vel_serve. FILE_COUNT: default 100000.
# DATA_DIR: default /var/tmp/vel-scale; the folder DATA_DIR/gN is generated once and kept.
# Counts of 1,000,000 and more use small files only (0.1-4 KiB, about 2 GiB per million);
# SMALL=1 makes smaller counts use them too (in DATA_DIR/gN-small).
# RUNS (default 5, 1 from a million files on) runs of each check; the best time and the
# highest peak are shown. Everything is read from the page cache: "cold" means "no hash cache
# file", not a cold disk. BASELINE=OTHER_BUILD_DIR also runs another build's launcher (say,
# main's before a change) in the same run, its checks alternating with this build's, against
# the same floors.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_need time python3 openssl findutils
build=$(cd "${1:?usage: bench/scale.sh BUILD_DIR [FILE_COUNT] [DATA_DIR]}" && pwd)
n=${2:-100000}
data=${3:-/var/tmp/vel-scale}
if [ "$n" -ge 1000000 ]; then runs=${RUNS:-1}; small=--small; else runs=${RUNS:-5}; small=; fi
suffix=
if [ -n "${SMALL:-}" ] && [ -z "$small" ]; then small=--small; suffix=-small; fi

bench_launchers "$build"
procs=$(nproc)
workers=$((procs < 8 ? procs : 8))

dir=$data/g$n$suffix
mkdir -p "$dir"
python3 "$here/gen_game.py" --files "$n" --out "$dir" --large 0 $small
game=$dir/game
cache=$game/.vel_launcher_cache.json
manifest=$dir/content/client/manifest.json
manifest_bytes=$(stat -c %s "$manifest")

bench_workdir

# The game's files and bytes (not the launcher's own files beside them); reading their sizes
# also brings every inode into memory.
files=$n
bytes=$(find "$game/data" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f", s }')

# openssl's rate with every worker's core hashing at once, MiB/s (1 MiB blocks, best of two).
multi=$(for _ in 1 2; do
    openssl speed -multi "$workers" -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null |
        awk '/^sha256/ { v = $NF; sub(/k$/, "", v); printf "%.1f\n", v * 1000 / 1048576 }'
done | sort -n | tail -n1)

start_vel_serve "$serve" "$tmp/serve.out" "$dir/content"
server_pid=$VEL_SERVE_PID
url=${VEL_SERVE_BASE%/}/client/manifest.json

# once NAME COMMAND...: runs COMMAND once; appends "wall max_rss_kib cpu" to $tmp/NAME.runs.
once() {
    local name=$1
    shift
    case $name in cold*) rm -f "$cache" ;; esac
    /usr/bin/time -f '%e %M %U %S' -o "$tmp/$name.time" "$@" >"$tmp/$name.out" 2>&1 ||
        { echo "$name failed:" >&2; tail "$tmp/$name.out" >&2; exit 1; }
    if [ "$name" != find ]; then
        grep -q "sama $files · perlu diperbarui 0" "$tmp/$name.out" ||
            { echo "unexpected result ($name):" >&2; tail "$tmp/$name.out" >&2; exit 1; }
    fi
    awk '{ print $1, $2, $3 + $4 }' "$tmp/$name.time" >>"$tmp/$name.runs"
}
# best NAME: "best_wall max_rss_kib best_cpu" of NAME's runs so far.
best() {
    awk 'NR == 1 || $1 < w { w = $1 } NR == 1 || $3 < u { u = $3 } $2 > m { m = $2 }
        END { printf "%.2f %d %.2f\n", w, m, u }' "$tmp/$1.runs"
}
check=("$launcher" --check --manifest-url "$url" --game-dir "$game")
base_check=(${baseline:+"$baseline"} --check --manifest-url "$url" --game-dir "$game")

# find before and after the checks, the better of the two: the machine's speed drifts. With a
# baseline, its runs alternate with this build's so that both meet the same moments.
for _ in $(seq "$runs"); do once find find "$game" -type f -printf '%s %T@\n'; done
for _ in $(seq "$runs"); do
    once cold "${check[@]}"
    [ -z "$baseline" ] || once cold_base "${base_check[@]}"
done
for _ in $(seq "$runs"); do
    once warm "${check[@]}"
    [ -z "$baseline" ] || once warm_base "${base_check[@]}"
done
for _ in $(seq "$runs"); do once find find "$game" -type f -printf '%s %T@\n'; done
read -r find_s _ find_cpu <<<"$(best find)"

echo "== $files files, $((bytes / 1048576)) MiB, manifest $((manifest_bytes / 1048576)) MiB," \
    "$workers workers, best of $runs; openssl -multi $workers: $multi MiB/s"
# report LABEL COLD WARM: the rows of one build.
report() {
    local cold_s cold_kib cold_cpu warm_s warm_kib warm_cpu
    read -r cold_s cold_kib cold_cpu <<<"$2"
    read -r warm_s warm_kib warm_cpu <<<"$3"
    [ -z "$1" ] || echo "  -- $1"
    awk -v fs="$find_s" -v ws="$warm_s" -v cs="$cold_s" -v b="$bytes" -v m="$multi" \
        -v mb="$manifest_bytes" -v wk="$warm_kib" -v ck="$cold_kib" 'BEGIN {
        floor = ws + b / 1048576 / m
        limit = (3 * mb + 32 * 1048576) / 1048576
        printf "  %-24s %9s   %-34s %9s %7s %8s\n", "", "", "floor", "", "ratio", "target"
        printf "  %-24s %7.2f s   %-34s %7.2f s %7.2f %8s\n", "warm check", ws,
            "find -type f -printf", fs, ws / fs, "<= 1.30"
        printf "  %-24s %7.2f s   %-34s %7.2f s %7.2f %8s\n", "cold check", cs,
            "warm + bytes at openssl -multi", floor, cs / floor, "<= 1.15"
        printf "  %-24s %6.0f MiB %-34s %6.0f MiB %6.2f %8s\n", "peak memory, warm", wk / 1024,
            "3 x manifest + 32 MiB", limit, wk / 1024 / limit, "<= 1.00"
        printf "  %-24s %6.0f MiB %-34s %6.0f MiB %6.2f %8s\n", "peak memory, cold", ck / 1024,
            "3 x manifest + 32 MiB", limit, ck / 1024 / limit, "<= 1.00"
    }'
    # On a busy machine wall times wander; CPU time (user + system) wanders less.
    echo "  cpu seconds: warm check $warm_cpu, find $find_cpu, cold check $cold_cpu"
}
if [ -z "$baseline" ]; then
    report "" "$(best cold)" "$(best warm)"
else
    report "$launcher" "$(best cold)" "$(best warm)"
    report "baseline $baseline" "$(best cold_base)" "$(best warm_base)"
fi
