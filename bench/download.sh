#!/usr/bin/env bash
# Download and bundle throughput of the launcher against curl and unzip, in the same run, over
# loopback from a private nginx:
#   1. one 1 GiB file: vel_launcher --update (hashing included) vs curl -o;
#   2. 5,000 files of 4 KiB: vel_launcher --update on a folder missing them (digests, renames,
#      cache records included) vs one curl invocation fetching all URLs;
#   3. a ~200 MiB bundle of which half the members are needed: vel_launcher --update (zip
#      download, digest, extraction of the needed members) vs curl of the zip + unzip of the
#      same members.
#   and extract_members alone (bench/extract_bench.cpp) vs unzip alone on the same members.
# Each figure is the best of RUNS runs. Usage: bench/download.sh [RELEASE_BUILD_DIR]
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_need nginx curl unzip python3 openssl

BUILD_DIR=$(cd "${1:-build-release}" && pwd)
LAUNCHER="$BUILD_DIR/src/app/vel_launcher"
RUNS=${RUNS:-3}
BIG_MIB=${BIG_MIB:-1024}
SMALL_COUNT=${SMALL_COUNT:-5000}
BUNDLE_MEMBERS=${BUNDLE_MEMBERS:-400}  # 1 MiB each, about half of it compressible

[[ -x "$LAUNCHER" ]] || { echo "no launcher at $LAUNCHER (build a Release first)" >&2; exit 2; }
SRC_DIR=${SRC_DIR:-$(cd "$(dirname "$0")/.." && pwd)}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vel-bench-download.XXXXXX")
NGINX_PID=""
cleanup() {
    if [[ -n "$NGINX_PID" ]]; then
        kill "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# nginx workers run as an unprivileged user when started by root: let them read the content.
chmod 755 "$WORK"
WWW="$WORK/www"
mkdir -p "$WWW"
PORT=$(free_port)
BASE="http://127.0.0.1:$PORT"

# extract_members alone, built with the same tree (bench/CMakeLists.txt).
EXTRACT_BENCH="$BUILD_DIR/bench/extract_bench"
[[ -x "$EXTRACT_BENCH" ]] || { echo "no $EXTRACT_BENCH (build the Release tree first)" >&2; exit 2; }

echo "Generating content in $WORK …"
python3 - "$WWW" "$BASE" "$BIG_MIB" "$SMALL_COUNT" "$BUNDLE_MEMBERS" <<'EOF'
import hashlib, json, os, sys, zipfile

www, base, big_mib, small_count, members = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
MiB = 1 << 20

def manifest(folder, files, bundles=()):
    doc = {"base_url": f"{base}/{folder}/", "game_version": "bench", "files": files,
           "bundles": list(bundles)}
    with open(os.path.join(www, folder, "manifest.json"), "w") as f:
        json.dump(doc, f)

# 1. one big file, streamed to disk and hashed on the way.
os.makedirs(f"{www}/big", exist_ok=True)
h = hashlib.sha256()
with open(f"{www}/big/big.bin", "wb") as f:
    for _ in range(big_mib):
        piece = os.urandom(MiB)
        h.update(piece)
        f.write(piece)
manifest("big", [{"path": "big.bin", "sha256": h.hexdigest(), "size": big_mib * MiB}])

# 2. many small files.
files = []
for i in range(small_count):
    rel = f"files/d{i // 500:02d}/f{i:05d}.bin"
    data = os.urandom(4096)
    os.makedirs(os.path.dirname(f"{www}/small/{rel}"), exist_ok=True)
    with open(f"{www}/small/{rel}", "wb") as f:
        f.write(data)
    files.append({"path": rel, "sha256": hashlib.sha256(data).hexdigest(), "size": 4096})
manifest("small", files)

# 3. a bundle; members of 16 symbols (4 bits each) so inflating does real work.
os.makedirs(f"{www}/bundle/have", exist_ok=True)
table = bytes(b"abcdefghijklmnop"[i % 16] for i in range(256))
files, needed = [], []
with zipfile.ZipFile(f"{www}/bundle/pack.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for i in range(members):
        rel = f"assets/m{i:04d}.dat"
        data = os.urandom(MiB).translate(table)
        z.writestr(rel, data)
        files.append({"path": rel, "sha256": hashlib.sha256(data).hexdigest(), "size": MiB,
                      "bundle": "pack.zip"})
        if i % 2:
            # Present in the game folder already: only the even half is needed.
            os.makedirs(f"{www}/bundle/have/assets", exist_ok=True)
            with open(f"{www}/bundle/have/{rel}", "wb") as f:
                f.write(data)
        else:
            needed.append(f"{rel} {files[-1]['sha256']} {MiB}")
h = hashlib.sha256()
with open(f"{www}/bundle/pack.zip", "rb") as f:
    for piece in iter(lambda: f.read(MiB), b""):
        h.update(piece)
size = os.path.getsize(f"{www}/bundle/pack.zip")
manifest("bundle", files, [{"path": "pack.zip", "sha256": h.hexdigest(), "size": size}])
with open(f"{www}/bundle/wanted.txt", "w") as f:
    f.write("\n".join(needed) + "\n")
with open(f"{www}/bundle/needed.txt", "w") as f:
    f.write("\n".join(line.split()[0] for line in needed) + "\n")
with open(f"{www}/small/curl.cfg", "w") as f:
    for entry in json.load(open(f"{www}/small/manifest.json"))["files"]:
        f.write(f'url = "{base}/small/{entry["path"]}"\noutput = "{entry["path"]}"\n')
EOF

NGINX_PORT=$PORT start_nginx "$WWW" "$WORK"

now() { date +%s.%N; }
# best_of NAME COMMAND...: runs PREPARE_<NAME> (untimed) and COMMAND RUNS times; prints the
# shortest time in seconds.
best=""
time_best() {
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

vel_update() {  # manifest folder, game folder
    if ! "$LAUNCHER" --update --manifest-url "$BASE/$1/manifest.json" --game-dir "$2" \
        >"$WORK/vel.log" 2>&1; then
        echo "vel_launcher --update failed:" >&2
        tail -20 "$WORK/vel.log" >&2
        exit 1
    fi
}

GAME="$WORK/game"
OUT="$WORK/out"
fresh() { rm -rf "$GAME" "$OUT"; mkdir -p "$GAME" "$OUT"; sync; }

# 1. one big file
time_best fresh curl -fsS -o "$OUT/big.bin" "$BASE/big/big.bin"
curl_big=$best
time_best fresh vel_update big "$GAME"
vel_big=$best

# 2. many small files
curl_small_run() { (cd "$OUT" && curl -fsS --create-dirs -K "$WWW/small/curl.cfg"); }
time_best fresh curl_small_run
curl_small=$best
time_best fresh vel_update small "$GAME"
vel_small=$best
[[ $(find "$GAME/files" -type f | wc -l) -eq $SMALL_COUNT ]] || { echo "small files missing" >&2; exit 1; }

# 3. half of a bundle. The present half is known to the hash cache (one --check beforehand),
# as after any earlier run, so planning does not hash it.
bundle_game() {
    fresh
    cp -r "$WWW/bundle/have/." "$GAME/"
    "$LAUNCHER" --check --manifest-url "$BASE/bundle/manifest.json" --game-dir "$GAME" >/dev/null
}
mapfile -t NEEDED <"$WWW/bundle/needed.txt"
curl_unzip_run() {
    curl -fsS -o "$OUT/pack.zip" "$BASE/bundle/pack.zip"
    unzip -qo "$OUT/pack.zip" "${NEEDED[@]}" -d "$GAME"
}
unzip_only_prepare() { fresh; cp "$WWW/bundle/pack.zip" "$OUT/pack.zip"; }
unzip_only_run() { unzip -qo "$OUT/pack.zip" "${NEEDED[@]}" -d "$GAME"; }
time_best bundle_game curl_unzip_run
curl_unzip=$best
time_best unzip_only_prepare unzip_only_run
unzip_only=$best
time_best bundle_game vel_update bundle "$GAME"
vel_bundle=$best
extract_only=""
for _ in $(seq "$RUNS"); do
    unzip_only_prepare
    t=$("$EXTRACT_BENCH" "$OUT/pack.zip" "$GAME" "$WWW/bundle/wanted.txt")
    extract_only=$(python3 -c "b='$extract_only'; print($t if not b else min($t, float(b)))")
done
grep -q "Menarik bundel pack.zip" "$WORK/vel.log" || { echo "bundle was not pulled" >&2; exit 1; }

zip_mib=$(python3 -c "import os; print(round(os.path.getsize('$WWW/bundle/pack.zip') / 1048576))")
# One file's digest is one stream on one core: SHA-256's speed on this machine bounds the big
# download whatever the network does (best of three, 1 MiB blocks, MiB/s).
sha_mib=$(for _ in 1 2 3; do
    openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null |
        awk '/^sha256/ { v = $NF; sub(/k$/, "", v); printf "%.0f\n", v * 1000 / 1048576 }'
done | sort -n | tail -n1)
python3 - "$BIG_MIB" "$curl_big" "$vel_big" "$SMALL_COUNT" "$curl_small" "$vel_small" \
    "$zip_mib" "$((BUNDLE_MEMBERS / 2))" "$curl_unzip" "$unzip_only" "$vel_bundle" \
    "$extract_only" "$sha_mib" <<'EOF'
import sys
big_mib, cb, vb, n, cs, vs, zmib, members, cu, uo, vbu, eo, sha = sys.argv[1:]
big_mib, n, sha = int(big_mib), int(n), int(sha)
cb, vb, cs, vs, cu, uo, vbu, eo = map(float, (cb, vb, cs, vs, cu, uo, vbu, eo))
ok = lambda c: "ok" if c else "BELOW TARGET"
print()
print(f"1 GiB file       curl {big_mib / cb:8.0f} MiB/s   vel {big_mib / vb:8.0f} MiB/s   "
      f"vel/curl {cb / vb:5.2f} (target >= 0.80) {ok(cb / vb >= 0.8)}")
print(f"  SHA-256 alone on one core (openssl speed): {sha} MiB/s, so at best vel/curl "
      f"{min(1.0, sha / (big_mib / cb)):4.2f}; vel reaches {big_mib / vb / sha:4.0%} of it")
print(f"{n} x 4 KiB    curl {n / cs:8.0f} files/s vel {n / vs:8.0f} files/s "
      f"vel/curl {cs / vs:5.2f} (target >= 0.50) {ok(cs / vs >= 0.5)}")
print(f"bundle {zmib} MiB, {members} members needed: curl+unzip {cu:6.2f} s (unzip alone {uo:5.2f} s)"
      f"   vel {vbu:6.2f} s   vel/(curl+unzip) {vbu / cu:5.2f} (target <= 1.00) {ok(vbu <= cu)}")
print(f"  extraction alone: unzip {uo:6.2f} s   extract_members {eo:6.2f} s (digests included)"
      f"   ratio {eo / uo:5.2f} (target <= 1.00) {ok(eo <= uo)}")
EOF
