#!/usr/bin/env bash
# What a start of the launcher costs, side by side for several executables in one run:
#
#   bench/startup.sh BUILD_DIR [PEER_EXE...]
#
# BUILD_DIR: a Release build (its src/app/vel_launcher comes first). PEER_EXE: other launcher
# builds to compare with (an older one, one built with -DVEL_WINDOW=OFF). /bin/true is the floor
# of any process start. For each executable:
#
#   size             the file, window module included
#   libs, Qt         shared objects the dynamic loader maps for a command-line run (ldd), and
#                    how many of them are Qt's
#   faults, cpu      page faults and CPU time of `--help` (perf stat, mean of RUNS runs)
#   wall             `--help` from exec to exit (hyperfine, mean and best of RUNS runs)
#   window           from exec until the window is mapped on an Xvfb display (median and best of
#                    WINDOW_RUNS starts; each start in a fresh folder whose configuration points
#                    at a refusing loopback port)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_need linux-perf hyperfine xvfb xauth x11-utils python3
build=$(cd "${1:?usage: bench/startup.sh BUILD_DIR [PEER_EXE...]}" && pwd)
shift
runs=${RUNS:-40}
window_runs=${WINDOW_RUNS:-10}
exes=("$build/src/app/vel_launcher" "$@")
for exe in "${exes[@]}"; do
    [ -x "$exe" ] || { echo "missing $exe" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%-44s %9s %5s %3s %7s %8s %17s %17s\n' executable size libs Qt faults cpu-ms \
    "wall ms mean/best" "window ms med/best"
for exe in "${exes[@]}" /bin/true; do
    size=$(stat -L -c %s "$exe")
    libs=$(ldd "$exe" | wc -l)
    qt=$(ldd "$exe" | grep -c 'libQt6' || true)
    perf stat -x, -e page-faults,task-clock -r "$runs" -o "$tmp/perf" "$exe" --help >/dev/null
    faults=$(awk -F, '$3 ~ /page-faults/ {printf "%.0f", $1}' "$tmp/perf")
    cpu=$(awk -F, '$3 ~ /task-clock/ {printf "%.1f", $1}' "$tmp/perf")
    hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$tmp/hf.json" \
        "$exe --help" >/dev/null 2>&1
    wall=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0];
print("%.1f / %.1f" % (r["mean"]*1e3, r["min"]*1e3))' "$tmp/hf.json")
    window=-
    # A build with a window: the old form links Qt, the new one carries the window module.
    if [ "$exe" != /bin/true ] && { ldd "$exe" | grep -q libQt6Widgets ||
        grep -q -a vel_window_main "$exe"; }; then
        window=$(xvfb-run -a -s "-screen 0 900x640x24" python3 "$here/window_start.py" \
            "$exe" "$window_runs")
    fi
    label=$exe
    [ ${#label} -le 44 ] || label=…${label: -43}
    printf '%-44s %9s %5s %3s %7s %8s %17s %17s\n' "$label" "$size" "$libs" "$qt" "$faults" \
        "$cpu" "$wall" "$window"
done
