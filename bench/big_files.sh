#!/usr/bin/env bash
# A cold check of a folder of two big files against SHA-256 itself, side by side in one run:
#
#   cold check (no hash cache file) of 2 x 1 GiB   vs  openssl speed -evp sha256 (one core)
#                                                   and openssl speed -multi 2
#
#   bench/big_files.sh BUILD_DIR [DATA_DIR]
#
# BUILD_DIR: a Release build with vel_launcher and vel_serve. DATA_DIR: default /var/tmp/vel-big
# (generated once and kept: 2 GiB). Each file is one SHA-256 stream, so two files on two
# threads can at best hash at the two-core rate. RUNS (default 3) runs, best shown;
# BASELINE=OTHER_BUILD_DIR also runs another build's launcher, alternating with this one.
# The files are read from the page cache ("cold": no hash cache file, not a cold disk).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_need time python3 openssl
build=$(cd "${1:?usage: bench/big_files.sh BUILD_DIR [DATA_DIR]}" && pwd)
dir=${2:-/var/tmp/vel-big}
runs=${RUNS:-3}
bench_launchers "$build"

mkdir -p "$dir"
python3 "$here/gen_game.py" --files 0 --large 2 --large-mib 1024 --out "$dir"
game=$dir/game
cache=$game/.vel_launcher_cache.json
mib=$(find "$game" -type f -name '*.pak' -printf '%s\n' | awk '{ s += $1 } END { print s / 1048576 }')
cat "$game"/paks/*.pak >/dev/null  # into the page cache

bench_workdir
start_vel_serve "$serve" "$tmp/serve.out" "$dir/content"
server_pid=$VEL_SERVE_PID
url=${VEL_SERVE_BASE%/}/client/manifest.json

# speed ARGS...: openssl's SHA-256 rate in MiB/s (1 MiB blocks, 3 s).
speed() {
    openssl speed "$@" -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null |
        awk '/^sha256/ { v = $NF; sub(/k$/, "", v); printf "%.0f\n", v * 1000 / 1048576 }'
}
# cold NAME EXE: one cold check; appends "wall cpu" to $tmp/NAME.runs.
cold() {
    rm -f "$cache"
    /usr/bin/time -f '%e %U %S' -o "$tmp/$1.time" "$2" --check --manifest-url "$url" \
        --game-dir "$game" >"$tmp/$1.out" 2>&1 ||
        { echo "$1 failed:" >&2; tail "$tmp/$1.out" >&2; exit 1; }
    grep -q "sama 2 · perlu diperbarui 0" "$tmp/$1.out" ||
        { echo "unexpected result ($1):" >&2; tail "$tmp/$1.out" >&2; exit 1; }
    awk '{ print $1, $2 + $3 }' "$tmp/$1.time" >>"$tmp/$1.runs"
}
one=$(speed)
multi=$(speed -multi 2)
for _ in $(seq "$runs"); do
    cold this "$launcher"
    [ -z "$baseline" ] || cold base "$baseline"
done
one2=$(speed)

echo "== 2 files, $mib MiB, best of $runs; openssl -evp sha256 one core: $one and $one2 MiB/s," \
    "-multi 2: $multi MiB/s"
for name in this base; do
    [ -f "$tmp/$name.runs" ] || continue
    label=$launcher
    [ "$name" = base ] && label="baseline $baseline"
    awk -v mib="$mib" -v label="$label" 'NR == 1 || $1 < w { w = $1 } NR == 1 || $2 < c { c = $2 }
        END { printf "  %s\n  cold check %.2f s wall (%.0f MiB/s), %.2f cpu-s (%.0f MiB per cpu-s)\n",
              label, w, mib / w, c, mib / c }' "$tmp/$name.runs"
done
