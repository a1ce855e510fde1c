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
# A large file, so that the window's progress bars have something to show.
mkdir -p "$SOURCE/data/video"
head -c $((8 * 1024 * 1024)) /dev/zero | tr '\0' 'v' >"$SOURCE/data/video/intro.bik"
# Stand-in for the game: notes its process number, runs until a file "quit" appears (a minute
# at most).
cat >"$SOURCE/Vellmora.exe" <<'GAME'
#!/bin/sh
echo $$ > game.pid
i=0
while [ ! -e quit ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
GAME
(cd "$SOURCE" && find . -type f | sort | sed 's#^\./#  #')

# --- Serve the content folder; the manifest lives at /client/manifest.json ---------------------
heading "2. Content server"
SERVER_PIDS=()
cleanup() { for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
# shellcheck source=scripts/vel_serve_lib.sh
source "$ROOT/scripts/vel_serve_lib.sh"
# serve NAME FOLDER [vel_serve options]: starts a server; its base address lands in $BASE.
serve() {
    local name=$1 folder=$2
    shift 2
    start_vel_serve "$SERVE" "$WORK/$name.out" "$@" "$folder" || exit 1
    SERVER_PIDS+=("$VEL_SERVE_PID")
    BASE=$VEL_SERVE_BASE
}
serve serve "$CONTENT"
echo "  vel_serve listens on $BASE"
CONTENT_BASE=$BASE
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

heading "11. News for the window: a feed of three slides"
# The window's news card turns through the slides of a feed; each slide names its picture. They
# lie beside the game's content on the first server, as /launcher/slides.
SLIDES_URL=
if command -v convert >/dev/null; then
    bash "$ROOT/scripts/demo_slides.sh" "$CONTENT/launcher" "${CONTENT_BASE}launcher/"
    SLIDES_URL=${CONTENT_BASE}launcher/slides
    echo "  ${SLIDES_URL}:"
    sed 's/^/    /' "$CONTENT/launcher/slides"
    echo "  pictures: $(cd "$CONTENT/launcher/images" && ls | tr '\n' ' ')"
else
    echo "  No ImageMagick (convert) to draw the pictures: the window shows no news"
    echo "  (scripts/install-deps.sh installs imagemagick)."
fi

heading "12. The window: a new player's empty folder"
# The window takes its own folder as the game folder and reads launcher.cfg.json there. Its
# manifest comes from a slow server (the check takes a moment to watch), the files from a paced
# one (the bars take a few seconds to fill).
FRESH=$WORK/player
SHOTS=$WORK/shots
mkdir -p "$FRESH" "$SHOTS" "$WORK/content-paced"
serve paced "$WORK/content-paced" --rate 2048
FILES=$BASE
"$PUBLISH" --game "$SOURCE" --out "$WORK/content-paced/client" --base-url "${FILES}client/" \
    --game-version 1.4.0 --bundle data/maps >/dev/null
MANIFEST_BYTES=$(stat -c %s "$WORK/content-paced/client/manifest.json")
# About three seconds for the manifest: the first screenshot still finds the check under way.
serve slow "$WORK/content-paced" --rate $(((MANIFEST_BYTES + 3071) / 3072))
cp "$LAUNCHER" "$FRESH/vel_launcher"
if [[ -n $SLIDES_URL ]]; then
    printf '{\n  "manifest_url": "%s",\n  "slides_url": "%s"\n}\n' "${BASE}client/manifest.json" \
        "$SLIDES_URL" >"$FRESH/launcher.cfg.json"
else
    printf '{\n  "manifest_url": "%s"\n}\n' "${BASE}client/manifest.json" >"$FRESH/launcher.cfg.json"
fi
echo "  $(ls "$FRESH" | tr '\n' ' ')"
sed 's/^/    /' "$FRESH/launcher.cfg.json"
if [[ -n ${DISPLAY:-}${WAYLAND_DISPLAY:-} && -z ${DEMO_HEADLESS:-} ]]; then
    echo "  Opening the window: the news turns by itself and it checks by itself; press PERBARUI,"
    echo "  then MAIN, then close it."
    status=0
    "$FRESH/vel_launcher" || status=$?
    echo "(status $status)"
elif command -v xvfb-run >/dev/null && command -v import >/dev/null && command -v xdotool >/dev/null; then
    echo "  No display: the window runs under Xvfb, driven by clicks, photographed at each step."
    xvfb-run -a -s "-screen 0 900x640x24" bash "$ROOT/scripts/demo_window.sh" "$FRESH" "$SOURCE" "$SHOTS"
    echo "  Screenshots: $(cd "$SHOTS" && ls | tr '\n' ' ')(in ${SHOTS#$ROOT/}/)"
else
    echo "  No display and no xvfb-run: skipped (scripts/install-deps.sh installs xvfb)."
fi

heading "Done"
echo "  Everything is under ${WORK#$ROOT/}/ (ignored by git)."
