#!/usr/bin/env bash
# The Windows window's road for demo_windows.sh, inside an X server without a window manager
# (xvfb-run), the launcher under wine. Needs PUBLISH_CMD (publishes the game, options added),
# CONTENT (the served folder) and BASE (its address) in the environment.
#   demo_windows_window.sh PLAYER_FOLDER SOURCE_FOLDER SHOTS_FOLDER NEXT_EXE
set -euo pipefail

PLAYER=${1:?usage: demo_windows_window.sh PLAYER_FOLDER SOURCE_FOLDER SHOTS_FOLDER NEXT_EXE}
SOURCE=${2:?}
SHOTS=${3:?}
NEXT_EXE=${4:?}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The footer's buttons, by their middles, inside the window.
BTN_CHECK=(605 599)
BTN_PLAY=(780 599)

shot() {
    import -window root "$SHOTS/$1.png"
    echo "  [$1.png] $2"
}
window_id() { xdotool search --name '^Vellmora Launcher$' 2>/dev/null | head -n 1; }
# A function, so that every try searches again.
has_window() { [ -n "$(window_id)" ]; }
click() { xdotool mousemove --window "$(window_id)" "$1" "$2" sleep 0.3 click 1; }
# wait_until SECONDS COMMAND...: polls the command every 0.2 s; false when time runs out.
wait_until() {
    local tries=$(($1 * 5))
    shift
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
complete() { diff -rq "$SOURCE" "$PLAYER" 2>/dev/null | grep -q "^Only in $SOURCE\|differ$" && return 1 || return 0; }
beat() { cat "$PLAYER/game.beat" 2>/dev/null || echo 0; }
beating() {
    local before
    before=$(beat)
    sleep 0.5
    [ "$(beat)" -gt "$before" ] 2>/dev/null
}
start_launcher() {
    (cd "$PLAYER" && exec wine "$PLAYER/vel_launcher.exe") >>"$SHOTS/launcher.out" 2>&1 &
    LAUNCHER_PID=$!
    wait_until 30 has_window || { echo "  the window did not appear" >&2; exit 1; }
}
close_launcher() {
    python3 "$HERE/close_window.py" "$(window_id)"
    local status=0
    wait "$LAUNCHER_PID" || status=$?
    echo "  The window was closed: the launcher ended with status $status."
}

start_launcher
sleep 1.5
shot 1-checking "the first check runs by itself"
sleep 5
shot 2-offer "the check found what is missing and offers PERBARUI"

click "${BTN_CHECK[@]}"
sleep 2
shot 3-updating "PERBARUI: the file bar and the total bar fill"
wait_until 90 complete || echo "  the folder is not complete after 90 s" >&2
sleep 2
shot 4-ready "every file is there: Siap dimainkan."
sleep 6
shot 4-slides "the news card has turned to the next slide"

click "${BTN_PLAY[@]}"
wait_until 20 test -s "$PLAYER/game.beat" || echo "  the game did not start" >&2
sleep 1
shot 5-playing "MAIN started the game (Vellmora.exe)"
close_launcher
if beating; then
    echo "  The game keeps running after the launcher ended."
else
    echo "  The game is no longer running." >&2
fi
touch "$PLAYER/quit"
wait_until 10 test -e "$PLAYER/game.ended" || true
rm -f "$PLAYER/quit" "$PLAYER/game.beat" "$PLAYER/game.ended"

# A failure: a configuration naming a server that is not there.
cp "$PLAYER/launcher.cfg.json" "$SHOTS/launcher.cfg.json.saved"
printf '{\n  "manifest_url": "http://127.0.0.1:9/client/manifest.json"\n}\n' >"$PLAYER/launcher.cfg.json"
start_launcher
sleep 4
shot 6-failure "a server that cannot be reached: one Gagal line"
close_launcher
mv "$SHOTS/launcher.cfg.json.saved" "$PLAYER/launcher.cfg.json"

# The launcher's own update: the manifest offers another build; the window fetches it, leaves,
# and the .cmd helper swaps the executable and starts the new one.
# The build lies under the base address: vel_manifest copies it into the content folder.
"$PUBLISH_CMD" --launcher "$NEXT_EXE" --launcher-version 9.9.9 \
    --launcher-url "${BASE}client/launcher/vel_launcher.exe"
want=$(sha256sum <"$NEXT_EXE" | cut -c1-64)
swapped() { [ "$(sha256sum <"$PLAYER/vel_launcher.exe" | cut -c1-64)" = "$want" ]; }
(cd "$PLAYER" && exec wine "$PLAYER/vel_launcher.exe") >>"$SHOTS/launcher.out" 2>&1 &
LAUNCHER_PID=$!
wait_until 30 has_window || echo "  the window did not appear" >&2
# The manifest takes three seconds; then the download of the new build is under way.
sleep 6
shot 7-self-update "the window fetches the launcher build on offer"
wait "$LAUNCHER_PID" || true
echo "  The old build left; the helper swaps the executable."
if wait_until 60 swapped; then
    echo "  vel_launcher.exe is now the new build; the helper starts it."
else
    echo "  vel_launcher.exe was not swapped" >&2
fi
wait_until 30 has_window || echo "  the new build's window did not appear" >&2
sleep 5
shot 8-new-build "the new build runs its first check"
python3 "$HERE/close_window.py" "$(window_id)"
sleep 2
leftovers=$(cd "$PLAYER" && ls -a | grep -E '\.(new|update\.cmd)$' || true)
[ -z "$leftovers" ] || echo "  left behind: $leftovers" >&2
