#!/usr/bin/env bash
# The nginx recipe (scripts/nginx/vellmora.conf) tried as a studio serves a game: a signed
# release under releases/<version>/, the manifest and its signature copied to client/, a real
# nginx on 127.0.0.1, a player's folder installed by the launcher with a download broken off
# and resumed by range, a forged manifest refused, and a second release.
# Usage: scripts/nginx_recipe_test.sh BUILD_DIR. Exit status 77 (skipped) when nginx is missing.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:?usage: nginx_recipe_test.sh BUILD_DIR}" && pwd)
LAUNCHER=$BUILD/src/app/vel_launcher
PUBLISH=$BUILD/tools/vel_manifest
# shellcheck source=scripts/nginx_lib.sh
source "$ROOT/scripts/nginx_lib.sh"
if [ -z "$(nginx_binary)" ]; then
    echo "SKIPPED: nginx is not installed (scripts/install-deps.sh installs it)"
    exit 77
fi

WORK=$(mktemp -d)
NGINX_PID=
LAUNCHER_PID=
cleanup() {
    stop_processes "$LAUNCHER_PID" "$NGINX_PID"
    rm -rf "$WORK"
}
trap cleanup EXIT
# nginx workers run as an unprivileged user when started by root: let them read the content.
chmod 755 "$WORK"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
step() { echo "== $*"; }

GAME=$WORK/game SITE=$WORK/site PLAYER=$WORK/player
mkdir -p "$GAME/data" "$GAME/video" "$SITE/client" "$PLAYER"
for i in 1 2 3; do seq 1 2000 | sed "s/^/map $i /" >"$GAME/data/map$i.dat"; done
head -c $((6 * 1024 * 1024)) /dev/urandom >"$GAME/video/intro.bik"
printf '#!/bin/sh\necho playing\n' >"$GAME/Game.exe"
openssl genpkey -algorithm ed25519 -out "$WORK/key.pem" 2>/dev/null

NGINX_INCLUDE=$ROOT/scripts/nginx/vellmora.conf NGINX_ACCESS_LOG=$WORK/access.log \
    start_nginx "$SITE" "$WORK"
BASE=$NGINX_BASE

# release VERSION: publishes the game as that release, then puts its manifest and signature at
# the fixed address, the signature last.
release() {
    local version=$1 out
    out=$("$PUBLISH" --game "$GAME" --out "$SITE/releases/$version" \
        --base-url "$BASE/releases/$version/" --game-version "$version" --exe Game.exe \
        --bundle data --sign-key "$WORK/key.pem")
    echo "$out"
    KEY=$(sed -n 's/^key *: //p' <<<"$out")
    cp "$SITE/releases/$version/manifest.json" "$SITE/client/manifest.json"
    cp "$SITE/releases/$version/manifest.json.sig" "$SITE/client/manifest.json.sig"
}

step "publish release 1.0 and serve it with the recipe"
release 1.0
[ -n "$KEY" ] || fail "vel_manifest printed no key"
printf '{"manifest_url": "%s", "manifest_public_keys": ["%s"]}\n' \
    "$BASE/client/manifest.json" "$KEY" >"$PLAYER/launcher.cfg.json"
cp "$LAUNCHER" "$PLAYER/vel_launcher"

header() { curl -sI "$1" | tr -d '\r' | sed -n "s/^$2: //Ip"; }
[ "$(header "$BASE/client/manifest.json" Cache-Control)" = no-cache ] ||
    fail "the manifest is not served with Cache-Control: no-cache"
[ "$(header "$BASE/client/manifest.json.sig" Cache-Control)" = no-cache ] ||
    fail "the signature is not served with Cache-Control: no-cache"
[ "$(header "$BASE/releases/1.0/Game.exe" Cache-Control)" = "public, max-age=31536000, immutable" ] ||
    fail "release files are not served as immutable"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$BASE/releases/1.0/.vel_published.json")" = 404 ] ||
    fail "the release record is served"
ranged=$(curl -s -r 100-199 -w ' %{http_code}' "$BASE/releases/1.0/video/intro.bik" | tail -c 4)
[ "$ranged" = " 206" ] || fail "a Range request got$ranged, not 206"
echo "  headers and Range: as the recipe says"

step "a player installs it; the big download is broken off and resumed"
"$PLAYER/vel_launcher" --update --jobs 1 --limit-rate 400K >"$WORK/first.out" 2>&1 &
LAUNCHER_PID=$!
part=
for _ in $(seq 300); do
    part=$(find "$PLAYER/video" -name 'intro.bik.*.part' -size +100k 2>/dev/null | head -n1 || true)
    [ -n "$part" ] && break
    sleep 0.1
done
[ -n "$part" ] || fail "no partial download of video/intro.bik appeared"
kill -9 "$LAUNCHER_PID"
wait "$LAUNCHER_PID" 2>/dev/null || true
LAUNCHER_PID=
echo "  broken off with $(stat -c %s "$part") bytes"
"$PLAYER/vel_launcher" --update >"$WORK/second.out" 2>&1 || { cat "$WORK/second.out"; fail "the update failed"; }
grep -q "Selesai: .* 0 gagal" "$WORK/second.out" || { cat "$WORK/second.out"; fail "no clean end"; }
grep -q "^GET /releases/1.0/video/intro.bik 206 bytes=[1-9]" "$WORK/access.log" ||
    { cat "$WORK/access.log"; fail "the resumed download asked for no range"; }
cmp -s "$GAME/video/intro.bik" "$PLAYER/video/intro.bik" || fail "video/intro.bik differs"
"$PLAYER/vel_launcher" --check >"$WORK/check.out" 2>&1 || { cat "$WORK/check.out"; fail "the check failed"; }
grep -q "sama 5" "$WORK/check.out" || { cat "$WORK/check.out"; fail "the folder is not complete"; }
echo "  resumed by range, complete"

step "a manifest changed on the server is refused"
cp "$SITE/client/manifest.json" "$WORK/manifest.saved"
sed -i 's/"1.0"/"6.6"/' "$SITE/client/manifest.json"
status=0
"$PLAYER/vel_launcher" --check >"$WORK/forged.out" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q "Manifest ditolak" "$WORK/forged.out" ||
    { cat "$WORK/forged.out"; fail "the changed manifest was not refused"; }
cp "$WORK/manifest.saved" "$SITE/client/manifest.json"
echo "  refused"

step "release 1.1: one map changed"
sleep 1  # a later manifest_serial (seconds)
seq 1 2000 | sed 's/^/map 2 changed /' >"$GAME/data/map2.dat"
release 1.1
"$PLAYER/vel_launcher" --update >"$WORK/third.out" 2>&1 || { cat "$WORK/third.out"; fail "the second update failed"; }
grep -q "Selesai: 1 diperbarui, 0 gagal" "$WORK/third.out" || { cat "$WORK/third.out"; fail "not one file updated"; }
cmp -s "$GAME/data/map2.dat" "$PLAYER/data/map2.dat" || fail "data/map2.dat differs"
echo "  updated one file"
echo "nginx recipe: passed"
