#!/usr/bin/env bash
# Delta updates side by side with zsync in one run, from a private nginx on 127.0.0.1 whose log
# counts the bytes on the wire ($bytes_sent, headers included):
#   1. a 128 MiB pack; the next version has 4 KiB inserted near the start (which shifts all
#      that follows), 16 scattered 64 KiB regions rewritten and 512 KiB appended:
#      vel_launcher --update (old copy on disk, its digest known to the hash cache from the
#      check of the version before) against zsync with the old copy as seed;
#      targets: bytes at most 1.25 x zsync's, time no longer than zsync's;
#   2. a 1 GiB pack with 1 % changed in 64 KiB regions scattered over it: the whole update
#      (check, delta, verify) against hashing the file once (sha256sum); target 1.5 x;
#   3. case 1 from vel_serve --delay-ms 20 (every answer held 20 ms); target: within 2 s.
# Usage: bench/delta.sh [RELEASE_BUILD_DIR]. BIG_MIB (1024) sizes case 2.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_need nginx zsync curl python3 time
BUILD_DIR=$(cd "${1:-build-release}" && pwd)
bench_launchers "$BUILD_DIR"
manifest_tool=$BUILD_DIR/tools/vel_manifest
BIG_MIB=${BIG_MIB:-1024}
bench_workdir
chmod 755 "$tmp"
WWW="$tmp/www"
mkdir -p "$WWW" "$tmp/src"

# Old and new versions of both packs.
python3 - "$tmp/src" "$BIG_MIB" <<'PY'
import os, random, sys
out, big_mib = sys.argv[1], int(sys.argv[2])
MiB, KiB = 1 << 20, 1 << 10
rng = random.Random(34)
def make(name, mib, edit):
    os.makedirs(f"{out}/v1", exist_ok=True)
    os.makedirs(f"{out}/v2", exist_ok=True)
    data = bytearray()
    for _ in range(mib):  # seeded: every run measures the same bytes
        data += rng.randbytes(MiB)
    with open(f"{out}/v1/{name}", "wb") as f:
        f.write(data)
    edit(data)
    with open(f"{out}/v2/{name}", "wb") as f:
        f.write(data)
def pack_edit(data):
    for i in range(16):  # scattered, none near the insertion
        at = rng.randrange(4 * MiB, len(data) - 64 * KiB)
        data[at:at + 64 * KiB] = rng.randbytes(64 * KiB)
    data[1 * MiB:1 * MiB] = rng.randbytes(4 * KiB)
    data.extend(rng.randbytes(512 * KiB))
def big_edit(data):
    regions = len(data) // 100 // (64 * KiB)
    for at in sorted(rng.sample(range(0, len(data) // (64 * KiB)), regions)):
        data[at * 64 * KiB:(at + 1) * 64 * KiB] = rng.randbytes(64 * KiB)
make("pack.bin", 128, pack_edit)
make("big.bin", big_mib, big_edit)
PY

NGINX_BYTES_LOG="$tmp/bytes.log"
export NGINX_BYTES_LOG
: >"$NGINX_BYTES_LOG"
start_nginx "$WWW" "$tmp"
server_pid=$NGINX_PID
BASE=$NGINX_BASE

# Both versions of each pack published as a game of its own; zsync's control file beside.
publish() {  # NAME VERSION
    mkdir -p "$tmp/game-$1-$2"
    cp "$tmp/src/$2/$1.bin" "$tmp/game-$1-$2/$1.bin"
    "$manifest_tool" --game "$tmp/game-$1-$2" --out "$WWW/$1/$2" --base-url "$BASE/$1/$2/" \
        --game-version "$2" >/dev/null
}
for name in pack big; do
    publish "$name" v1
    publish "$name" v2
    (cd "$WWW/$name/v2" && zsyncmake -u "$name.bin" -o "$name.bin.zsync" "$name.bin" >/dev/null)
done

log_mark() { wc -l <"$NGINX_BYTES_LOG"; }
bytes_since() {  # MARK: bytes nginx sent since MARK lines of its log
    tail -n +"$(($1 + 1))" "$NGINX_BYTES_LOG" | awk '{s += $2} END {print s + 0}'
}
now() { date +%s.%N; }
secs() { python3 -c "print(f'{float(\"$2\") - float(\"$1\"):.2f}')"; }
mib() { python3 -c "print(f'{$1 / 1048576:.2f}')"; }

# A player who has version 1 of NAME: the file and the hash cache of a check against v1.
player() {  # NAME
    rm -rf "$tmp/player"
    mkdir -p "$tmp/player"
    cp "$tmp/src/v1/$1.bin" "$tmp/player/$1.bin"
    "$launcher" --check --manifest-url "$BASE/$1/v1/manifest.json" --game-dir "$tmp/player" \
        >/dev/null
    sync
}
vel_update() {  # NAME BASE: sets vel_s, vel_bytes, vel_mib (peak resident memory)
    player "$1"
    local mark t0 t1
    mark=$(log_mark)
    t0=$(now)
    /usr/bin/time -f %M -o "$tmp/vel.rss" \
        "$launcher" --update --manifest-url "$2/$1/v2/manifest.json" --game-dir "$tmp/player" \
        >"$tmp/vel.out"
    t1=$(now)
    cmp -s "$tmp/player/$1.bin" "$tmp/src/v2/$1.bin" || { echo "vel_launcher: wrong result" >&2; exit 1; }
    grep -q "delta: diunduh" "$tmp/vel.out" || { cat "$tmp/vel.out" >&2; echo "no delta" >&2; exit 1; }
    vel_s=$(secs "$t0" "$t1")
    vel_bytes=$(bytes_since "$mark")
    vel_mib=$(( $(cat "$tmp/vel.rss") / 1024 ))
}
zsync_update() {  # NAME: sets zs_s, zs_bytes
    rm -rf "$tmp/zs"
    mkdir -p "$tmp/zs"
    cp "$tmp/src/v1/$1.bin" "$tmp/zs/old.bin"
    sync
    local mark t0 t1
    mark=$(log_mark)
    t0=$(now)
    (cd "$tmp/zs" && zsync -q -i old.bin -o new.bin "$BASE/$1/v2/$1.bin.zsync")
    t1=$(now)
    cmp -s "$tmp/zs/new.bin" "$tmp/src/v2/$1.bin" || { echo "zsync: wrong result" >&2; exit 1; }
    zs_s=$(secs "$t0" "$t1")
    zs_bytes=$(bytes_since "$mark")
}

echo "== 1. 128 MiB pack: 4 KiB inserted, 16 x 64 KiB rewritten, 512 KiB appended (nginx)"
zsync_update pack
vel_update pack "$BASE"
echo "  whole file      $(mib "$(stat -c %s "$tmp/src/v2/pack.bin")") MiB"
echo "  zsync           $(mib "$zs_bytes") MiB  ${zs_s} s"
echo "  vel_launcher    $(mib "$vel_bytes") MiB  ${vel_s} s   ($(python3 -c "print(f'{$vel_bytes / $zs_bytes:.2f}')") x zsync's bytes; peak memory ${vel_mib} MiB)"
grep "delta:" "$tmp/vel.out" | sed 's/^/  /'
index_bytes=$(stat -c %s "$WWW"/pack/v2/chunk-index/*.cidx)
echo "  index           $index_bytes bytes ($(python3 -c "print(f'{100 * $index_bytes / (128.5 * 1048576):.3f}')") % of the file); zsync control file $(stat -c %s "$WWW/pack/v2/pack.bin.zsync") bytes"

echo "== 2. ${BIG_MIB} MiB pack, 1 % rewritten in 64 KiB regions (nginx)"
t0=$(now)
sha256sum "$tmp/src/v2/big.bin" >/dev/null
hash_s=$(secs "$t0" "$(now)")
vel_update big "$BASE"
zsync_update big
echo "  sha256sum once  ${hash_s} s"
echo "  vel_launcher    ${vel_s} s  $(mib "$vel_bytes") MiB  ($(python3 -c "print(f'{$vel_s / $hash_s:.2f}')") x hashing once; peak memory ${vel_mib} MiB)"
echo "  zsync           ${zs_s} s  $(mib "$zs_bytes") MiB"

echo "== 3. case 1 from vel_serve --delay-ms 20"
start_vel_serve "$serve" "$tmp/serve.out" --delay-ms 20 "$WWW"
slow_pid=$VEL_SERVE_PID
VEL_SERVE_BASE=${VEL_SERVE_BASE%/}
# The published manifests name nginx; the launcher's --base-url-free road takes base_url from
# them, so the delayed server gets its own copy naming itself.
mkdir -p "$WWW/slow/pack"
cp -r "$WWW/pack/v1" "$WWW/pack/v2" "$WWW/slow/pack/"
sed -i "s#$BASE/pack/#$VEL_SERVE_BASE/slow/pack/#" "$WWW"/slow/pack/v*/manifest.json
vel_update pack "$VEL_SERVE_BASE/slow" || true
kill "$slow_pid" 2>/dev/null || true
echo "  vel_launcher    ${vel_s} s (every answer held 20 ms)"
