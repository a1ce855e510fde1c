#!/usr/bin/env bash
# Crash and fault sweep of `--update` against a real loopback server (vel_serve):
#   - kills the launcher (SIGKILL) at many points of an update,
#   - injects failures into its writes, renames and opens (strace -e inject=...),
#   - fills the disk under it midway (a small tmpfs in a private mount namespace),
# and after each run checks that every game file is its old or its new content, that nothing
# but the allowed temporary files is left, that the exit status tells the truth (0 only when
# every file is new), and that a rerun repairs everything.
# Usage: scripts/fault_sweep.sh BUILD_DIR [KILL_POINTS]   (default 16 kill points; 4 min here)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:?build folder}" && pwd)
KILLS=${2:-16}
LAUNCHER=$BUILD/src/app/vel_launcher
PUBLISH=$BUILD/tools/vel_manifest
SERVE=$BUILD/tools/vel_serve
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }

WORK=$(mktemp -d /tmp/vel-sweep.XXXXXX)
SERVER_PID=
cleanup() {
    [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

NEW=$WORK/new OLD=$WORK/old GAME=$WORK/game CONTENT=$WORK/content
# New and old game: large files (kills land mid-download), small ones, one bundle folder,
# files that are missing, differ, stay the same, or shrink.
python3 - "$NEW" "$OLD" <<'PY'
import os, random, sys
new, old = sys.argv[1], sys.argv[2]
rnd = random.Random(9)
def put(root, rel, data):
    p = os.path.join(root, rel); os.makedirs(os.path.dirname(p), exist_ok=True)
    open(p, 'wb').write(data)
layout = [("bin/game.bin", 6 << 20, "differs"), ("data/world.pak", 5 << 20, "missing"),
          ("data/items.db", 700 << 10, "same"), ("audio/music.ogg", 3 << 20, "shrinks"),
          ("maps/m1.map", 200 << 10, "missing"), ("maps/m2.map", 90 << 10, "differs"),
          ("readme.txt", 40, "differs"), ("empty.flag", 0, "missing")]
layout += [(f"assets/a{i}.tex", (150 + 40 * i) << 10, "missing" if i % 2 else "differs") for i in range(12)]
for rel, size, how in layout:
    data = rnd.randbytes(size)
    put(new, rel, data)
    if how == "same": put(old, rel, data)
    elif how == "differs": put(old, rel, rnd.randbytes(size) if size else b"x")
    elif how == "shrinks": put(old, rel, rnd.randbytes(size + (1 << 20)))
put(old, "stale/unlisted.tmpfile", b"u")
PY

mkdir -p "$CONTENT"
# shellcheck source=scripts/vel_serve_lib.sh
source scripts/vel_serve_lib.sh
start_vel_serve "$SERVE" "$WORK/serve.out" "$CONTENT" || exit 1
SERVER_PID=$VEL_SERVE_PID
BASE=$VEL_SERVE_BASE
"$PUBLISH" --game "$NEW" --out "$CONTENT/client" --base-url "${BASE}client/" --game-version 2 \
    --bundle assets >/dev/null
URL=${BASE}client/manifest.json

# Old or new per file; status 0 exactly when every file is new; nothing left but the launcher's
# own files, and, after a kill only, the temporary files of the unit it was working on.
check() {  # check LABEL STATUS killed|ended
    python3 - "$NEW" "$OLD" "$GAME" "$1" "$2" "$3" <<'PY'
import os, sys
new, old, game, label, status, how = sys.argv[1:7]
def files(root):
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n); out[os.path.relpath(p, root)] = p
    return out
def read(p):
    return open(p, 'rb').read() if p else None
N, O, G = files(new), files(old), files(game)
bad = []
for rel, p in N.items():
    have = read(G.get(rel))
    if have != read(p) and have != read(O.get(rel)):
        bad.append(f"{rel}: neither old nor new")
own = ('.vel_launcher_cache.json', '.vel_launcher.lock', '.vel_installed')
# A killed download keeps its partial file and, beside it, the validator to continue it by.
temporary = ('.part', '.part.tag', '.dl', '.vel_launcher_cache.json.tmp')
for rel in G:
    if rel in N or rel in O or rel in own:
        continue
    if how == "killed" and rel.endswith(temporary):
        continue
    bad.append(f"{rel}: left behind")
all_new = all(read(G.get(r)) == read(p) for r, p in N.items())
if status == "0" and not all_new:
    bad.append("status 0 but not every file is new")
if how == "ended" and status != "0" and all_new:
    bad.append(f"status {status} but every file is new")
if bad:
    print(f"  FAIL {label}: " + "; ".join(bad)); sys.exit(1)
PY
}

reset_game() { rm -rf "$GAME"; cp -a "$OLD" "$GAME"; }
run_update() { "$LAUNCHER" --update --manifest-url "$URL" --game-dir "$GAME" >"$WORK/run.out" 2>&1; }
rerun_repairs() {  # after a fault: the next plain run must repair everything
    local st=0
    run_update || st=$?
    if ! check "$1 (rerun)" "$st" ended || [[ $st -ne 0 ]]; then
        echo "  FAIL $1: rerun status $st"; tail -5 "$WORK/run.out"; return 1
    fi
    echo "  ok   $1"
}

failures=0 runs=0
reset_game
st=0
start=$(date +%s%N); run_update || st=$?; full_ns=$(( $(date +%s%N) - start ))
check "uninterrupted" "$st" ended || failures=$((failures + 1))
echo "  an uninterrupted update takes $((full_ns / 1000000)) ms"

# 1. Kills spread over the whole update.
for k in $(seq 1 "$KILLS"); do
    reset_game
    delay_ms=$(( full_ns * k / (KILLS + 1) / 1000000 ))
    "$LAUNCHER" --update --manifest-url "$URL" --game-dir "$GAME" >/dev/null 2>&1 &
    pid=$!
    sleep "$(printf '0.%03d' "$delay_ms")" 2>/dev/null || sleep 0.01
    kill -9 "$pid" 2>/dev/null || true
    st=0; wait "$pid" 2>/dev/null || st=$?
    runs=$((runs + 1))
    check "kill at ${delay_ms} ms" "$st" killed && rerun_repairs "kill at ${delay_ms} ms" || failures=$((failures + 1))
done

# 2. Injected failures: the Nth write, rename or open fails.
for fault in write:ENOSPC:2 write:ENOSPC:10 write:EIO:40 write:ENOSPC:120 \
            rename:EACCES:1 rename:EACCES:3 rename:EXDEV:9 \
            openat:EACCES:5 openat:EMFILE:20 openat:ENOENT:60 \
            mkdir:EACCES:1 fsync:EIO:1; do
    IFS=: read -r call err when <<<"$fault"
    reset_game
    st=0
    strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:error=$err:when=$when" \
        "$LAUNCHER" --update --manifest-url "$URL" --game-dir "$GAME" >"$WORK/run.out" 2>&1 || st=$?
    runs=$((runs + 1))
    check "$fault (status $st)" "$st" ended && echo "       $fault: status $st, $(tail -n 1 "$WORK/run.out")" && rerun_repairs "$fault" || failures=$((failures + 1))
done

# 3. A disk that fills during the run (another program takes the space): every file old or new,
#    a failing status that names the disk, and a rerun with room repairs. The game folder sits
#    on a small file system of its own, mounted in a private mount namespace.
if unshare -m --propagation private true 2>/dev/null; then
    SMALL=$WORK/small
    mkdir -p "$SMALL"
    st=0
    unshare -m --propagation private bash -c '
        set -e
        mount -t tmpfs -o size=48m tmpfs "$1"
        cp -a "$2" "$1/game"
        "$3" --update --manifest-url "$4" --game-dir "$1/game" --limit-rate 8M >"$5" 2>&1 &
        sleep 0.5
        dd if=/dev/zero of="$1/filler" bs=1M 2>/dev/null || true
        st=0; wait $! || st=$?
        rm -rf "$6"; cp -a "$1/game" "$6"
        exit "$st"' _ "$SMALL" "$OLD" "$LAUNCHER" "$URL" "$WORK/run.out" "$GAME" || st=$?
    runs=$((runs + 1))
    if check "disk filled mid-run (status $st)" "$st" ended &&
        grep -q "ruang disk tidak cukup" "$WORK/run.out"; then
        echo "       disk filled mid-run: status $st, $(tail -n 1 "$WORK/run.out")"
        rerun_repairs "disk filled mid-run" || failures=$((failures + 1))
    else
        echo "  FAIL disk filled mid-run: status $st"; tail -5 "$WORK/run.out"
        failures=$((failures + 1))
    fi
fi

echo "  fault sweep: $runs runs, $failures failures"
[[ $failures -eq 0 ]]
