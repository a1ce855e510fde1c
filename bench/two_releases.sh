#!/usr/bin/env bash
# One real update from a release to the next: both folders published with vel_manifest (chunk
# indexes included), served by a private nginx on 127.0.0.1 whose log counts the bytes on the
# wire ($bytes_sent, headers included), and a player's copy of the first release updated with
# vel_launcher --update. Beside it in the same run: the bytes of every changed or new file
# fetched whole (what the launcher sent before delta updates), and zsync with each old file as
# its seed (control files included).
# Usage: bench/two_releases.sh OLD_DIR NEW_DIR [RELEASE_BUILD_DIR]
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_need nginx zsync python3
OLD=$(cd "${1:?old release folder}" && pwd)
NEW=$(cd "${2:?new release folder}" && pwd)
BUILD_DIR=$(cd "${3:-build-release}" && pwd)
bench_launchers "$BUILD_DIR"
manifest_tool=$BUILD_DIR/tools/vel_manifest
bench_workdir
chmod 755 "$tmp"
WWW=$tmp/www
mkdir -p "$WWW"

NGINX_BYTES_LOG=$tmp/bytes.log
export NGINX_BYTES_LOG
: >"$NGINX_BYTES_LOG"
start_nginx "$WWW" "$tmp"
server_pid=$NGINX_PID
BASE=$NGINX_BASE

"$manifest_tool" --game "$OLD" --out "$WWW/v1" --base-url "$BASE/v1/" --game-version 1 >/dev/null
"$manifest_tool" --game "$NEW" --out "$WWW/v2" --base-url "$BASE/v2/" --game-version 2 >/dev/null
log_mark() { wc -l <"$NGINX_BYTES_LOG"; }
# bytes_since MARK [PATTERN]: bytes nginx sent since MARK lines of its log, for URIs matching
# PATTERN (an awk regular expression) when given.
bytes_since() {
    tail -n +"$(($1 + 1))" "$NGINX_BYTES_LOG" |
        awk -v p="${2:-}" 'p == "" || $3 ~ p {s += $2} END {print s + 0}'
}
mib() { python3 -c "print(f'{$1 / 1048576:.2f}')"; }

# What changed: files of the new release that the old one lacks or holds with other bytes.
changed=$(cd "$NEW" && find . -type f | sort | while read -r f; do
    cmp -s "$f" "$OLD/$f" 2>/dev/null || echo "${f#./}"
done)
count=$(printf '%s\n' "$changed" | grep -c . || true)
whole=0
while read -r f; do
    [ -n "$f" ] && whole=$((whole + $(stat -c %s "$NEW/$f")))
done <<<"$changed"
echo "== $(cd "$NEW" && find . -type f | wc -l) files, $(mib "$(du -sb "$NEW" | cut -f1)") MiB; $count changed or new, $(mib "$whole") MiB of them"

# The player: the old release, checked once against its own manifest (hash cache filled).
cp -a "$OLD" "$tmp/player"
"$launcher" --check --manifest-url "$BASE/v1/manifest.json" --game-dir "$tmp/player" >/dev/null
sync
mark=$(log_mark)
start=$(date +%s.%N)
"$launcher" --update --manifest-url "$BASE/v2/manifest.json" --game-dir "$tmp/player" >"$tmp/vel.out"
end=$(date +%s.%N)
vel=$(bytes_since "$mark")
vel_manifest=$(bytes_since "$mark" '/manifest\\.json(\\.sig)?$')
vel_index=$(bytes_since "$mark" '/chunk-index/')
diff -r -q -x '.vel_*' "$tmp/player" "$NEW" >/dev/null || { echo "the update did not give the new release" >&2; exit 1; }
grep -c "delta: diunduh" "$tmp/vel.out" | sed 's/^/  files rebuilt from their older copies: /'
grep "Selesai" "$tmp/vel.out" | sed 's/^ */  /'

# zsync: each changed file rebuilt from its old copy (a new file is fetched from nothing).
mkdir -p "$tmp/zs"
while read -r f; do
    [ -n "$f" ] || continue
    mkdir -p "$WWW/zs/$(dirname "$f")"
    (cd "$WWW/zs/$(dirname "$f")" && cp "$NEW/$f" . &&
        zsyncmake -u "$(basename "$f")" -o "$(basename "$f").zsync" "$(basename "$f")" >/dev/null)
done <<<"$changed"
zmark=$(log_mark)
while read -r f; do
    [ -n "$f" ] || continue
    seed=()
    [ -f "$OLD/$f" ] && seed=(-i "$OLD/$f")
    (cd "$tmp/zs" && rm -f out && zsync -q "${seed[@]}" -o out "$BASE/zs/$f.zsync")
    cmp -s "$tmp/zs/out" "$NEW/$f" || { echo "zsync: wrong $f" >&2; exit 1; }
done <<<"$changed"
zs=$(bytes_since "$zmark")

echo "  changed files whole   $(mib "$whole") MiB"
echo "  zsync                 $(mib "$zs") MiB"
echo "  vel_launcher, files   $(mib "$((vel - vel_manifest))") MiB (chunk indexes $(mib "$vel_index") MiB of them)"
echo "  vel_launcher, manifest and signature $(mib "$vel_manifest") MiB (zsync needs its own list of the changed files)"
echo "  vel_launcher          $(mib "$vel") MiB in $(python3 -c "print(f'{$end - $start:.2f}')") s (files: $(python3 -c "print(f'{($vel - $vel_manifest) / max($zs, 1):.2f}')") x zsync's bytes, $(python3 -c "print(f'{100 * ($vel - $vel_manifest) / max($whole, 1):.1f}')") % of the changed files)"
