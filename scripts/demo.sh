#!/usr/bin/env bash
# The launcher end to end on one machine: publish a small game, serve it on 127.0.0.1, then let
# the launcher list addresses, check, repair and re-check a fresh game folder.
# Usage: bash scripts/demo.sh BUILD_DIR   (everything happens under demo-work/)
set -euo pipefail

BUILD_ARG=${1:?usage: demo.sh BUILD_DIR}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ -d $BUILD_ARG ]]; then BUILD=$(cd "$BUILD_ARG" && pwd); else BUILD=$(cd "$ROOT/$BUILD_ARG" && pwd); fi
LAUNCHER=$BUILD/src/app/vel_launcher
PUBLISH=$BUILD/tools/vel_manifest
SERVE=$BUILD/tools/vel_serve
for tool in "$LAUNCHER" "$PUBLISH" "$SERVE"; do
    [[ -x $tool ]] || { echo "missing $tool (build first)" >&2; exit 1; }
done

WORK=$ROOT/demo-work
SOURCE=$WORK/source     # the maintainers' complete game
CONTENT=$WORK/content   # what the server serves
GAME=$WORK/game         # a player's folder with an old, partial install
rm -rf "$WORK"
mkdir -p "$SOURCE" "$CONTENT" "$GAME"

if [[ -t 1 ]]; then BOLD=$'\033[1m' PLAIN=$'\033[0m'; else BOLD= PLAIN=; fi
heading() { printf '\n%s== %s%s\n' "$BOLD" "$*" "$PLAIN"; }
run() {
    printf '$ %s\n' "$*" | sed "s#$ROOT/##g"
    local status=0
    "$@" || status=$?
    echo "(status $status)"
}

# --- A small game with deterministic content -------------------------------------------------
heading "1. Game folder to publish"
mkdir -p "$SOURCE/data/maps" "$SOURCE/data/sounds" "$SOURCE/config"
for i in 01 02 03 04 05 06; do
    for n in $(seq 1 400); do echo "map $i row $n: grass water stone"; done >"$SOURCE/data/maps/map$i.dat"
done
for name in hit jump coin door; do
    for n in $(seq 1 200); do echo "$name sample $n"; done >"$SOURCE/data/sounds/$name.wav"
done
printf '[video]\nwidth=1280\nheight=720\n' >"$SOURCE/config/settings.ini"
printf 'Vellmora demo build\n' >"$SOURCE/readme.txt"
printf '#!/bin/sh\necho "Vellmora jalan"\n' >"$SOURCE/Vellmora.exe"
(cd "$SOURCE" && find . -type f | sort | sed 's#^\./#  #')

# --- Serve the content folder; the manifest lives at /client/manifest.json ---------------------
heading "2. Content server"
SERVER_PID=
cleanup() { [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null || true; }
trap cleanup EXIT
"$SERVE" "$CONTENT" >"$WORK/serve.out" 2>"$WORK/serve.err" &
SERVER_PID=$!
BASE=
for _ in $(seq 1 100); do
    BASE=$(head -n 1 "$WORK/serve.out" 2>/dev/null || true)
    [[ -n $BASE ]] && break
    sleep 0.1
done
[[ -n $BASE ]] || { echo "vel_serve did not start:" >&2; cat "$WORK/serve.err" >&2; exit 1; }
echo "  vel_serve listens on $BASE"
MANIFEST_URL=${BASE}client/manifest.json

heading "3. Publish it (manifest, files, one bundle)"
run "$PUBLISH" --game "$SOURCE" --out "$CONTENT/client" --base-url "${BASE}client/" \
    --game-version 1.4.0 --bundle data/maps

L() { run "$LAUNCHER" "$@" --manifest-url "$MANIFEST_URL" --game-dir "$GAME"; }

heading "4. The addresses the launcher will use"
L --urls

heading "5. A player's folder: some files there, one of them outdated"
mkdir -p "$GAME/data"
cp -r "$SOURCE/data/sounds" "$GAME/data/"
printf 'Vellmora demo build (old)\n' >"$GAME/readme.txt"
(cd "$GAME" && find . -type f | sort | sed 's#^\./#  #')

heading "6. Check it: what is missing or different"
L --check

heading "7. Check again (the hash cache vouches for unchanged files, no hashing)"
L --check

heading "8. Repair"
L --update

heading "9. Check after the repair: nothing to do"
L --check

heading "10. Damage one file, delete another, repair again"
echo "rusak" >>"$GAME/data/maps/map03.dat"
rm "$GAME/config/settings.ini"
echo "  changed data/maps/map03.dat, deleted config/settings.ini"
L --update

heading "11. The window on the same folder"
# The window takes its own folder as the game folder and reads launcher.cfg.json there.
cp "$LAUNCHER" "$GAME/vel_launcher"
printf '{\n  "manifest_url": "%s"\n}' "$MANIFEST_URL" >"$GAME/launcher.cfg.json"
SHOT=$WORK/window.png
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} ]]; then
    echo "  Opening the window; close it to end the demo."
    status=0
    "$GAME/vel_launcher" || status=$?
    echo "(status $status)"
elif command -v xvfb-run >/dev/null && command -v import >/dev/null; then
    echo "  No display: the window runs under Xvfb for a few seconds and is photographed."
    xvfb-run -a -s "-screen 0 900x640x24" bash -c \
        '"$1" 2>/dev/null & pid=$!; sleep "$3"; import -window root "$2"; kill "$pid"' \
        _ "$GAME/vel_launcher" "$SHOT" "${DEMO_WINDOW_SECONDS:-4}"
    echo "  Screenshot: ${SHOT#$ROOT/}"
else
    echo "  No display and no xvfb-run: skipped (scripts/install-deps.sh installs xvfb)."
fi

heading "Done"
echo "  Everything is under ${WORK#$ROOT/}/ (ignored by git)."
