#!/usr/bin/env bash
# Downloads on a distant server, side by side with curl (and aria2c) in the same run, from
# vel_serve on 127.0.0.1:
#   1. 1,500 small files (2-6 KiB) with every answer held 20 ms (vel_serve --delay-ms 20), as a
#      server a country away answers: vel_launcher --update (its default --jobs 16, --jobs 8 and
#      --jobs 1) vs curl --parallel --parallel-max 8 vs aria2c -j 8 over the same addresses;
#   2. one big file without delay: vel_launcher --update vs curl -o;
#   3. --limit-rate 4M on a 16 MiB file: the time it takes against the 4 s it should.
# Each figure is the best of RUNS runs. Usage: bench/network.sh [RELEASE_BUILD_DIR]
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_need curl python3 aria2

BUILD_DIR=$(cd "${1:-build-release}" && pwd)
bench_launchers "$BUILD_DIR"
RUNS=${RUNS:-3}
SMALL_COUNT=${SMALL_COUNT:-1500}
DELAY_MS=${DELAY_MS:-20}
BIG_MIB=${BIG_MIB:-512}
RATE_MIB=${RATE_MIB:-16}

bench_workdir
WWW="$tmp/www"
mkdir -p "$WWW"

python3 - "$WWW" "$SMALL_COUNT" "$BIG_MIB" "$RATE_MIB" <<'PY'
import hashlib, json, os, random, sys
www, n, big_mib, rate_mib = sys.argv[1], *map(int, sys.argv[2:])
MiB = 1 << 20
rng = random.Random(27)

def manifest(folder, files):
    with open(os.path.join(www, folder, "manifest.json"), "w") as f:
        json.dump({"base_url": "./", "game_version": "bench", "files": files}, f)

files = []
for i in range(n):
    rel = f"data/d{i // 100:02d}/f{i:04d}.bin"
    data = os.urandom(rng.randint(2048, 6144))
    os.makedirs(os.path.dirname(f"{www}/small/{rel}"), exist_ok=True)
    with open(f"{www}/small/{rel}", "wb") as f:
        f.write(data)
    files.append({"path": rel, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)})
manifest("small", files)
with open(f"{www}/small/paths.txt", "w") as f:
    f.write("\n".join(e["path"] for e in files) + "\n")

for folder, mib in (("big", big_mib), ("rate", rate_mib)):
    os.makedirs(f"{www}/{folder}", exist_ok=True)
    h = hashlib.sha256()
    with open(f"{www}/{folder}/big.bin", "wb") as f:
        for _ in range(mib):
            piece = os.urandom(MiB)
            h.update(piece)
            f.write(piece)
    manifest(folder, [{"path": "big.bin", "sha256": h.hexdigest(), "size": mib * MiB}])
PY

# The manifests name their own folder as the base address once the server's port is known.
serve() {  # ARGS...: (re)starts vel_serve on WWW with these options
    [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
    start_vel_serve "$serve" "$tmp/serve.out" "$@" "$WWW"
    server_pid=$VEL_SERVE_PID
    BASE=${VEL_SERVE_BASE%/}
    for folder in small big rate; do
        python3 - "$WWW/$folder/manifest.json" "$BASE/$folder/" <<'PY'
import json, sys
path, base = sys.argv[1:]
doc = json.load(open(path))
doc["base_url"] = base
json.dump(doc, open(path, "w"))
PY
    done
    : >"$tmp/curl.cfg"
    : >"$tmp/aria2.txt"
    while read -r rel; do
        printf 'url = "%s/small/%s"\noutput = "%s"\n' "$BASE" "$rel" "$rel" >>"$tmp/curl.cfg"
        printf '%s/small/%s\n  out=%s\n' "$BASE" "$rel" "$rel" >>"$tmp/aria2.txt"
    done <"$WWW/small/paths.txt"
}

now() { date +%s.%N; }
best=""
time_best() {  # PREPARE COMMAND...: best of RUNS, PREPARE untimed
    local prepare=$1
    shift
    best=""
    for _ in $(seq "$RUNS"); do
        "$prepare"
        local t0 t1
        t0=$(now)
        "$@"
        t1=$(now)
        best=$(python3 -c "a=float('$t1')-float('$t0'); b='$best'; print(a if not b else min(a, float(b)))")
    done
}

GAME="$tmp/game"
OUT="$tmp/out"
fresh() { rm -rf "$GAME" "$OUT"; mkdir -p "$GAME" "$OUT"; }
vel_update() {  # FOLDER OPTIONS...
    local folder=$1
    shift
    if ! "$launcher" --update --manifest-url "$BASE/$folder/manifest.json" --game-dir "$GAME" \
        "$@" >"$tmp/vel.log" 2>&1; then
        echo "vel_launcher --update failed:" >&2
        tail -20 "$tmp/vel.log" >&2
        exit 1
    fi
}

# 1. many small files from a distant server
serve --delay-ms "$DELAY_MS"
curl_small() { (cd "$OUT" && curl -fsS --no-progress-meter --create-dirs --parallel --parallel-max 8 -K "$tmp/curl.cfg"); }
aria_small() { aria2c -q -j 8 --dir="$OUT" --input-file="$tmp/aria2.txt" --auto-file-renaming=false; }
time_best fresh curl_small
curl_s=$best
time_best fresh aria_small
aria_s=$best
time_best fresh vel_update small
vel_s=$best
[ "$(find "$GAME/data" -type f | wc -l)" -eq "$SMALL_COUNT" ] || { echo "small files missing" >&2; exit 1; }
time_best fresh vel_update small --jobs 8
vel_s8=$best
RUNS=1 time_best fresh vel_update small --jobs 1
vel_s1=$best

# 2. one big file, no delay
serve
time_best fresh curl -fsS -o "$OUT/big.bin" "$BASE/big/big.bin"
curl_b=$best
time_best fresh vel_update big
vel_b=$best

# 3. the rate cap
RUNS=1 time_best fresh vel_update rate --limit-rate 4M
vel_r=$best
RUNS=1 time_best fresh curl -fsS --limit-rate 4M -o "$OUT/big.bin" "$BASE/rate/big.bin"
curl_r=$best

python3 - "$SMALL_COUNT" "$DELAY_MS" "$curl_s" "$aria_s" "$vel_s" "$vel_s1" "$vel_s8" "$BIG_MIB" \
    "$curl_b" "$vel_b" "$RATE_MIB" "$vel_r" "$curl_r" <<'PY'
import sys
n, delay, cs, ars, vs, vs1, vs8, big, cb, vb, rmib, vr, cr = sys.argv[1:]
n, delay, big, rmib = int(n), int(delay), int(big), int(rmib)
cs, ars, vs, vs1, vs8, cb, vb, vr, cr = map(float, (cs, ars, vs, vs1, vs8, cb, vb, vr, cr))
ok = lambda c: "ok" if c else "BELOW TARGET"
want = rmib / 4
print()
print(f"{n} small files, {delay} ms a response: curl --parallel-max 8 {cs:6.2f} s   aria2c -j 8 "
      f"{ars:6.2f} s   vel {vs:6.2f} s   vel --jobs 8 {vs8:6.2f} s   vel --jobs 1 {vs1:6.2f} s")
print(f"  vel/curl {vs / cs:5.2f} (target <= 1.10) {ok(vs / cs <= 1.1)}   "
      f"vel/aria2c {vs / ars:5.2f} (target < 1.00) {ok(vs < ars)}")
print(f"{big} MiB file, no delay: curl {cb:6.2f} s   vel {vb:6.2f} s   vel/curl {vb / cb:5.2f} "
      f"(target <= 1.64) {ok(vb / cb <= 1.64)}")
print(f"{rmib} MiB at --limit-rate 4M: vel {vr:6.2f} s (curl {cr:6.2f} s), due {want:4.2f} s: "
      f"{(vr - want) / want:+.1%} (target within 10 %) {ok(abs(vr - want) <= want * 0.1)}")
PY
