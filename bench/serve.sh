#!/usr/bin/env bash
# Small responses on one kept-alive connection, the way the launcher downloads many small
# files: one curl invocation fetches COUNT files of 4 KiB from vel_serve, and from nginx serving
# the same folder in the same run. Each figure is the best of RUNS runs.
#
#   bench/serve.sh [RELEASE_BUILD_DIR]        (COUNT=1000, RUNS=3)
#
# Target: vel_serve within 2 x nginx's time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_need nginx curl python3

BUILD_DIR=$(cd "${1:-build-release}" && pwd)
SERVE="$BUILD_DIR/tools/vel_serve"
COUNT=${COUNT:-1000}
RUNS=${RUNS:-3}
[[ -x "$SERVE" ]] || { echo "no $SERVE (build a Release first)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vel-bench-serve.XXXXXX")
SERVE_PID=""
NGINX_PID=""
cleanup() {
    stop_processes "$SERVE_PID" "$NGINX_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT

# nginx workers run as an unprivileged user when started by root: let them read the content.
chmod 755 "$WORK"
WWW="$WORK/www"
mkdir -p "$WWW/files"
python3 - "$WWW/files" "$COUNT" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as f:
        f.write(os.urandom(4096))
PY

start_vel_serve "$SERVE" "$WORK/serve.out" "$WWW"
SERVE_PID=$VEL_SERVE_PID
SERVE_BASE=${VEL_SERVE_BASE%/}
[[ $SERVE_BASE == http://127.0.0.1:* ]] || { cat "$WORK/serve.out" >&2; exit 1; }
start_nginx "$WWW" "$WORK"

# One curl invocation per run, every URL in its config file: curl keeps one connection.
for name in vel nginx; do
    if [ $name = vel ]; then base=$SERVE_BASE; else base=$NGINX_BASE; fi
    for ((i = 0; i < COUNT; i++)); do
        printf 'url = "%s/files/f%05d.bin"\noutput = "/dev/null"\n' "$base" "$i"
    done >"$WORK/$name.cfg"
done

fetch_all() {  # fetch_all NAME: all files once; fails unless every one is 4096 bytes
    curl -sS --fail-early -K "$WORK/$1.cfg" -w '%{size_download} %{num_connects}\n' \
        >"$WORK/$1.w"
}
best_of_runs() {  # best_of_runs NAME: the shortest of RUNS runs, in seconds
    local t0 t1
    for _ in $(seq "$RUNS"); do
        t0=$(date +%s%N)
        fetch_all "$1"
        t1=$(date +%s%N)
        echo $((t1 - t0))
    done | sort -n | head -n1 | awk '{ printf "%.3f", $1 / 1e9 }'
}

vel=$(best_of_runs vel)
nginx=$(best_of_runs nginx)
for name in vel nginx; do
    awk -v n="$COUNT" -v name="$name" '$1 != 4096 { bad++ } { c += $2; t++ }
        END { if (bad || t != n || c != 1) {
                  printf "%s: %d of %d responses wrong, %d connections\n", name, bad, t, c
                  exit 1 } }' "$WORK/$name.w" >&2
done

awk -v n="$COUNT" -v v="$vel" -v x="$nginx" 'BEGIN {
    r = v / x
    printf "%d x 4 KiB, one connection   nginx %6.3f s (%5.0f req/s)   vel_serve %6.3f s " \
        "(%5.0f req/s)   vel/nginx %5.2f (target <= 2.00) %s\n",
        n, x, n / x, v, n / v, r, (r <= 2 ? "ok" : "ABOVE TARGET") }'
