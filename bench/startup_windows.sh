#!/usr/bin/env bash
# What a start of the Windows launcher costs under wine, side by side for several executables in
# one run (the Windows form of startup.sh):
#
#   bench/startup_windows.sh EXE [PEER_EXE...]
#
# EXE: a cross-built vel_launcher.exe (make windows: build-windows/src/app/vel_launcher.exe).
# PEER_EXE: others to compare with (one built with -DVEL_WINDOW=OFF, say). A program that does
# nothing (wine's own `hostname.exe`) is the floor of any process start under wine. For each:
#
#   size        the file
#   wall        `--help` from start to exit (hyperfine, mean and best of RUNS runs), with one
#               wine server kept running for the whole run, as on a desktop where the system
#               is already up
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_need hyperfine python3 wine wine64
[ $# -ge 1 ] || { echo "usage: bench/startup_windows.sh EXE [PEER_EXE...]" >&2; exit 2; }
runs=${RUNS:-20}
for exe in "$@"; do
    [ -f "$exe" ] || { echo "missing $exe" >&2; exit 1; }
done

wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')
export WINEPREFIX=${VEL_WINEPREFIX:-${VEL_WINDEPS_CACHE:-/var/cache/vellmora-windeps}/wineprefix-$wine_version}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 || true; }
# One server for every start, stopped at the end.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; wineserver -k 2>/dev/null || true' EXIT

printf '%-48s %10s %19s\n' executable size "wall ms mean/best"
row() {
    local label=$1 size=$2
    shift 2
    hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$tmp/hf.json" \
        "$*" >/dev/null 2>&1
    local wall
    wall=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0];
print("%.1f / %.1f" % (r["mean"]*1e3, r["min"]*1e3))' "$tmp/hf.json")
    [ ${#label} -le 48 ] || label=…${label: -47}
    printf '%-48s %10s %19s\n' "$label" "$size" "$wall"
}
for exe in "$@"; do
    row "$exe" "$(stat -L -c %s "$exe")" wine "$exe" --help
done
row "wine hostname.exe (floor)" - wine hostname.exe
