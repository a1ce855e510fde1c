#!/usr/bin/env bash
# A Windows player's road under wine, on a virtual X server: a folder (its name with blanks and
# letters outside ASCII) that holds only vel_launcher.exe and a launcher.cfg.json naming a
# loopback manifest. The window checks by itself, PERBARUI brings the folder in line, MAIN
# starts a stand-in game (a real Windows program) that outlives the launcher, a server that
# cannot be reached gives one Gagal line, and at last the launcher updates itself: the .cmd
# helper swaps the executable and starts the new build. A screenshot at each step.
#
#   scripts/demo_windows.sh LINUX_BUILD WINDOWS_BUILD NEXT_BUILD
#
# LINUX_BUILD publishes and serves (vel_manifest, vel_serve); WINDOWS_BUILD holds the launcher
# and the stand-in game (make windows); NEXT_BUILD a launcher of another version, the build on
# offer. Everything happens under demo-work/windows/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
abs() { cd "$ROOT" && cd "$1" && pwd; }
LINUX=$(abs "${1:?usage: demo_windows.sh LINUX_BUILD WINDOWS_BUILD NEXT_BUILD}")
WIN=$(abs "${2:?}")
NEXT=$(abs "${3:?}")
PUBLISH=$LINUX/tools/vel_manifest
SERVE=$LINUX/tools/vel_serve
EXE=$WIN/src/app/vel_launcher.exe
GAME_EXE=$WIN/tests/vel_standin_game.exe
NEXT_EXE=$NEXT/src/app/vel_launcher.exe
for f in "$PUBLISH" "$SERVE" "$EXE" "$GAME_EXE" "$NEXT_EXE"; do
    [[ -f $f ]] || { echo "missing $f (build first)" >&2; exit 1; }
done

WORK=$ROOT/demo-work/windows
SOURCE=$WORK/source
CONTENT=$WORK/content
PLAYER="$WORK/Folder Pemain – Ñandú & Co/Vellmora"
SHOTS=$WORK/shots
rm -rf "$WORK"
mkdir -p "$SOURCE/data/maps" "$SOURCE/data/video" "$CONTENT" "$PLAYER" "$SHOTS"

wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')
export WINEPREFIX=${VEL_WINEPREFIX:-${VEL_WINDEPS_CACHE:-/var/cache/vellmora-windeps}/wineprefix-$wine_version}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
[[ -f $WINEPREFIX/system.reg ]] || { wineboot -i >/dev/null 2>&1 || true; }

echo "== The game to publish (its executable is a stand-in Windows program)"
for i in 01 02 03 04 05 06; do
    for n in $(seq 1 400); do echo "map $i row $n: grass water stone"; done >"$SOURCE/data/maps/map$i.dat"
done
head -c $((8 * 1024 * 1024)) /dev/zero | tr '\0' 'v' >"$SOURCE/data/video/intro.bik"
printf 'Vellmora demo build\n' >"$SOURCE/readme.txt"
cp "$GAME_EXE" "$SOURCE/Vellmora.exe"

SERVER_PIDS=()
cleanup() {
    for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
# shellcheck source=scripts/vel_serve_lib.sh
source "$ROOT/scripts/vel_serve_lib.sh"
# Files from a paced server, so that both bars have something to show.
start_vel_serve "$SERVE" "$WORK/serve.out" --rate 2048 "$CONTENT" || exit 1
SERVER_PIDS+=("$VEL_SERVE_PID")
BASE=$VEL_SERVE_BASE
# The manifest from a server that answers after three seconds: the first screenshot still
# finds the check under way.
start_vel_serve "$SERVE" "$WORK/slow.out" --delay-ms 3000 "$CONTENT" || exit 1
SERVER_PIDS+=("$VEL_SERVE_PID")
SLOW=$VEL_SERVE_BASE
# Publishing is a command of its own, so that the window's script (another process under
# xvfb-run) can publish the launcher's next build the same way, over the first release.
PUBLISH_CMD=$WORK/publish
printf '#!/usr/bin/env bash\nexec %q --game %q --out %q --base-url %q --game-version 1.4.0 --bundle data/maps --replace "$@" >/dev/null\n' \
    "$PUBLISH" "$SOURCE" "$CONTENT/client" "${BASE}client/" >"$PUBLISH_CMD"
chmod +x "$PUBLISH_CMD"
export PUBLISH_CMD CONTENT BASE
"$PUBLISH_CMD"
# The news: a feed of three slides beside the content.
bash "$ROOT/scripts/demo_slides.sh" "$CONTENT/launcher" "${BASE}launcher/" >/dev/null
cp "$EXE" "$PLAYER/vel_launcher.exe"
printf '{\n  "manifest_url": "%s",\n  "slides_url": "%s"\n}\n' "${SLOW}client/manifest.json" \
    "${BASE}launcher/slides" >"$PLAYER/launcher.cfg.json"
echo "  player's folder: ${PLAYER#$ROOT/}"
echo "  holds: $(ls "$PLAYER" | tr '\n' ' ')"

echo "== The window under wine"
xvfb-run -a -s "-screen 0 1024x768x24" bash "$ROOT/scripts/demo_windows_window.sh" \
    "$PLAYER" "$SOURCE" "$SHOTS" "$NEXT_EXE"
echo "  Screenshots: $(cd "$SHOTS" && ls ./*.png | tr '\n' ' ')(in ${SHOTS#$ROOT/}/)"
