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
# The files sit in the page cache for every run (sha256sum reads them first), so "cold" means
# "no hash cache file", not "cold disk": the figures compare hashing speed, not the disk.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/check.sh BUILD_DIR [DATA_DIR] [FILE_COUNT...]}" && pwd)
data=${2:-/tmp/vel-bench}
shift $(($# >= 2 ? 2 : 1))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10000 100000)

launcher=$build/src/app/vel_launcher
serve=$build/tools/vel_serve
for exe in "$launcher" "$serve"; do
    [ -x "$exe" ] || { echo "missing $exe (build the Release tree first)" >&2; exit 1; }
done

procs=$(nproc)
workers=$((procs < 8 ? procs : 8))
mkdir -p "$data"
tmp=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
mibs() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.0f", bytes / 1048576 / s }'; }

# openssl's rate for 1 MiB blocks on one core, in MiB/s.
openssl_rate=$(openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null |
    awk '/^sha256/ { v = $NF; sub(/k$/, "", v); printf "%.0f", v * 1000 / 1048576 }')
echo "openssl speed -evp sha256 (1 MiB blocks): ${openssl_rate} MiB/s per core," \
    "x ${workers} workers = $((openssl_rate * workers)) MiB/s"
echo

for n in "${counts[@]}"; do
    dir=$data/g$n
    if [ "$n" -ge 100000 ]; then large_mib=256; else large_mib=64; fi
    python3 "$here/gen_game.py" --files "$n" --out "$dir" --large 4 --large-mib "$large_mib"
    game=$dir/game
    cache=$game/.vel_launcher_cache.json
    files=$((n + 4))
    bytes=$(find "$game" -type f ! -name '.vel_launcher_cache.json*' -printf '%s\n' |
        awk '{ s += $1 } END { print s }')

    # sha256sum reads every file once more, which also puts them all in the page cache.
    t0=$(now)
    (cd "$game" && find . -type f ! -name '.vel_launcher_cache.json*' -print0 |
        xargs -0 sha256sum >/dev/null)
    t1=$(now)
    (cd "$game" && find . -type f ! -name '.vel_launcher_cache.json*' -print0 |
        xargs -0 -P "$workers" -n 2000 sha256sum >/dev/null)
    t2=$(now)
    sum1=$(secs "$t0" "$t1")
    sumw=$(secs "$t1" "$t2")

    "$serve" "$dir/content" >"$tmp/serve.out" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
        [ -s "$tmp/serve.out" ] && break
        sleep 0.05
    done
    base=$(head -n1 "$tmp/serve.out")
    url=${base%/}/client/manifest.json

    run() {  # run NAME [extra options...]: prints seconds; checks the summary line
        local name=$1
        shift
        local a b
        a=$(now)
        "$launcher" --check --manifest-url "$url" --game-dir "$game" "$@" >"$tmp/$name.out" 2>&1 ||
            { echo "vel_launcher failed ($name):" >&2; tail "$tmp/$name.out" >&2; exit 1; }
        b=$(now)
        grep -q "sama $files · perlu diperbarui 0" "$tmp/$name.out" ||
            { echo "unexpected result ($name):" >&2; tail "$tmp/$name.out" >&2; exit 1; }
        secs "$a" "$b"
    }

    rm -f "$cache"
    cold=$(run cold)
    warm=$(run warm)
    full=$(run full --full)
    # A warm check must not read any game file: count the game files it opens.
    opened=$(strace -f -qq -e trace=openat -o "$tmp/strace.out" \
        "$launcher" --check --manifest-url "$url" --game-dir "$game" >/dev/null 2>&1;
        grep -c "$game/data/\|$game/paks/" "$tmp/strace.out" || true)

    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=

    echo "== $files files, $((bytes / 1048576)) MiB, $workers workers"
    printf '  %-28s %8s s  %6s MiB/s\n' \
        "check, no cache file" "$cold" "$(mibs "$bytes" "$cold")" \
        "check --full" "$full" "$(mibs "$bytes" "$full")" \
        "sha256sum, 1 process" "$sum1" "$(mibs "$bytes" "$sum1")" \
        "sha256sum, $workers processes" "$sumw" "$(mibs "$bytes" "$sumw")"
    printf '  %-28s %8s s  (game files opened: %s)\n' "check, warm cache" "$warm" "$opened"
    echo "  cold / (openssl x workers): $(awk -v b="$bytes" -v s="$cold" -v r="$openssl_rate" \
        -v w="$workers" 'BEGIN { printf "%.0f%%", 100 * b / 1048576 / s / (r * w) }')," \
        "full: $(awk -v b="$bytes" -v s="$full" -v r="$openssl_rate" -v w="$workers" \
        'BEGIN { printf "%.0f%%", 100 * b / 1048576 / s / (r * w) }')"
    echo
done
