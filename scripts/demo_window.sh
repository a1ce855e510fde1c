#!/usr/bin/env bash
# The window's road for the demo, inside an X server without a window manager (xvfb-run):
# start the launcher in a player's empty folder, let it check, watch the news turn, press
# PERBARUI, wait for the files, press MAIN, close the window and show that the game keeps
# running; a screenshot at each step. Usage: demo_window.sh PLAYER_FOLDER SOURCE_FOLDER SHOTS_FOLDER
set -euo pipefail

PLAYER=${1:?usage: demo_window.sh PLAYER_FOLDER SOURCE_FOLDER SHOTS_FOLDER}
SOURCE=${2:?}
SHOTS=${3:?}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The window sits at the screen's top left corner; the footer's buttons, by their middles.
BTN_CHECK=(605 599)
BTN_PLAY=(780 599)
# Inside the news slider's picture, above its caption strip; and the colour of the empty card.
SLIDER_CROP=800x110+50+160
SLIDER_PIXEL=(840 170)
CARD_COLOUR="srgb(240,220,190)"

shot() {
    import -window root "$SHOTS/$1.png"
    echo "  [$1.png] $2"
}
click() { xdotool mousemove "$1" "$2" sleep 0.3 click 1; }
# wait_until SECONDS COMMAND...: polls the command every 0.1 s; false when time runs out.
wait_until() {
    local tries=$(($1 * 10))
    shift
    for _ in $(seq 1 "$tries"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
# The news slider: shown once the card has a picture where otherwise it is empty; turned once
# its picture differs from the one saved by slider_mark.
slider_pixel() {
    import -window root -crop "1x1+${SLIDER_PIXEL[0]}+${SLIDER_PIXEL[1]}" +repage \
        -format '%[pixel:p{0,0}]' info:
}
slider_shown() { [[ $(slider_pixel 2>/dev/null) != "$CARD_COLOUR" ]]; }
slider_grab() { import -window root -crop "$SLIDER_CROP" +repage "$1"; }
slider_mark() { slider_grab "$SHOTS/.slider-before.png"; }
slider_turned() {
    local status=0
    slider_grab "$SHOTS/.slider-now.png" || return 1
    compare -metric AE "$SHOTS/.slider-before.png" "$SHOTS/.slider-now.png" null: 2>/dev/null ||
        status=$?
    [[ $status -eq 1 ]]  # 0: the same picture, 2: compare failed
}
complete() { diff -rq "$SOURCE" "$PLAYER" 2>/dev/null | grep -q "^Only in $SOURCE\|differ$" && return 1 || return 0; }
window_id() { xdotool search --name "Vellmora Launcher" 2>/dev/null | head -n 1; }
close_window() {
    local id
    id=$(window_id)
    if command -v python3 >/dev/null; then
        python3 "$HERE/close_window.py" "$id"
    else
        kill "$LAUNCHER_PID"  # no python3: end it the hard way
    fi
}

"$PLAYER/vel_launcher" 2>"$SHOTS/launcher.err" &
LAUNCHER_PID=$!
wait_until 10 window_id >/dev/null || { echo "  the window did not appear" >&2; exit 1; }

# The demo names a news feed unless it had nothing to draw its pictures with.
NEWS=false
grep -q '"slides_url"' "$PLAYER/launcher.cfg.json" && NEWS=true

sleep 1.6
checking="the first check runs by itself: the bars spin while the manifest comes"
if $NEWS; then
    wait_until 10 slider_shown || echo "  the news did not appear" >&2
    checking+="; the news shows"
fi
shot 1-checking "$checking"
sleep 3
shot 2-offer "the check found what is missing and offers PERBARUI"

# The slides turn by themselves, one every 6 seconds.
if $NEWS; then
    for turn in 1 2; do
        slider_mark
        wait_until 10 slider_turned || echo "  the news did not turn" >&2
        sleep 0.3
        shot "$((2 + turn))-news" "the news turned to slide $((1 + turn)) of 3"
    done
    rm -f "$SHOTS/.slider-before.png" "$SHOTS/.slider-now.png"
fi

click "${BTN_CHECK[@]}"
sleep 2
shot 5-updating "PERBARUI: the file bar and the total bar fill"
wait_until 60 complete || echo "  the folder is not complete after a minute" >&2
sleep 2
shot 6-ready "every file is there: Siap dimainkan."

# A file from a download carries no execute permission; the Windows game needs none, the
# demo's stand-in on Linux does.
chmod +x "$PLAYER/Vellmora.exe"
sleep 1
click "${BTN_PLAY[@]}"
wait_until 10 test -s "$PLAYER/game.pid" || echo "  the game did not start" >&2
sleep 0.5
shot 7-playing "MAIN started the game (the window minimises where a window manager runs)"
GAME_PID=$(cat "$PLAYER/game.pid")

close_window
status=0
wait "$LAUNCHER_PID" || status=$?
echo "  The window was closed: the launcher ended with status $status."
if kill -0 "$GAME_PID" 2>/dev/null; then
    echo "  The game (process $GAME_PID) keeps running after the launcher ended."
else
    echo "  The game is no longer running." >&2
fi
touch "$PLAYER/quit"
wait_until 10 bash -c "! kill -0 $GAME_PID 2>/dev/null" || true
rm -f "$PLAYER/quit" "$PLAYER/game.pid"

# A failure for the last picture: a configuration naming a server that is not there (the news
# still comes from its own).
cp "$PLAYER/launcher.cfg.json" "$SHOTS/launcher.cfg.json.saved"
sed 's#"manifest_url": "[^"]*"#"manifest_url": "http://127.0.0.1:9/client/manifest.json"#' \
    "$SHOTS/launcher.cfg.json.saved" >"$PLAYER/launcher.cfg.json"
"$PLAYER/vel_launcher" 2>>"$SHOTS/launcher.err" &
LAUNCHER_PID=$!
wait_until 10 window_id >/dev/null
sleep 2
shot 8-failure "a server that cannot be reached: one Gagal line"
close_window
wait "$LAUNCHER_PID" || true
mv "$SHOTS/launcher.cfg.json.saved" "$PLAYER/launcher.cfg.json"
