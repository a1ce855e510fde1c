#!/usr/bin/env bash
# Downloads against the servers a small studio really has and the failures networks make, each
# beside its floor or peer in the same run (the manifest from vel_serve, the files from
# bench/hard_servers.py or vel_serve on 127.0.0.1):
#   1. 500 files on a host that drops connection attempts (full accept queue): vel's default
#      against the floor of one connect time-out (30 s) and the target of 90 s;
#      500 files on a silent host: the same;
#   2. 300 files from a server of 2 workers keeping idle connections 5 s: the default against
#      --jobs 1; and from a server answering 503 beyond 2 connections: the same;
#   3. 10 files answered 503 with a body that never ends: against the target of 30 s;
#   4. resumed 1.9 of 2 MB at --limit-rate 100K (floor: 0.1 MB at 100K, about 1 s; peer curl
#      -C -), and 4 MiB resumed from 3 MiB at 256K (floor 4 s).
# Usage: bench/hard_servers.sh [BUILD_DIR]   (a Release build; a Debug one works, slower)
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_need curl python3

BUILD_DIR=$(cd "${1:-build-release}" && pwd)
bench_launchers "$BUILD_DIR"
HERE=$(cd "$(dirname "$0")" && pwd)

bench_workdir
WWW="$tmp/www"
mkdir -p "$WWW"
bad_pid=

python3 - "$WWW" <<'PY'
import hashlib, json, os, random, sys
www = sys.argv[1]
rng = random.Random(33)
files = []
for i in range(500):
    rel = f"f{i:03d}.bin"
    data = rng.randbytes(rng.randint(512, 4096))
    os.makedirs(f"{www}/small", exist_ok=True)
    open(f"{www}/small/{rel}", "wb").write(data)
    files.append({"path": rel, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)})
json.dump(files, open(f"{www}/small.json", "w"))
os.makedirs(f"{www}/resume", exist_ok=True)
for name, size in (("two.bin", 2_000_000), ("four.bin", 4 << 20)):
    data = rng.randbytes(size)
    open(f"{www}/resume/{name}", "wb").write(data)
    json.dump({"base_url": "", "files": [{"path": name, "sha256": hashlib.sha256(data).hexdigest(),
                                          "size": size}]},
              open(f"{www}/resume/{name}.json", "w"))
PY

start_vel_serve "$serve" "$tmp/serve.out" "$WWW"
server_pid=$VEL_SERVE_PID
BASE=${VEL_SERVE_BASE%/}

manifest_for() {  # COUNT BASE_URL: writes WWW/m.json listing the first COUNT small files
    python3 - "$WWW" "$1" "$2" <<'PY'
import json, sys
www, n, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
files = json.load(open(f"{www}/small.json"))[:n]
json.dump({"base_url": base, "files": files}, open(f"{www}/m.json", "w"))
PY
}

bad_server() {  # MODE: starts hard_servers.py; sets BAD_BASE
    stop_bad
    rm -f "$tmp/port"
    python3 "$HERE/hard_servers.py" "$1" "$WWW" "$tmp/port" &
    bad_pid=$!
    for _ in $(seq 100); do [ -s "$tmp/port" ] && break; sleep 0.05; done
    BAD_BASE="http://127.0.0.1:$(cat "$tmp/port")"
}
stop_bad() {
    [ -n "$bad_pid" ] && { kill "$bad_pid" 2>/dev/null || true; wait "$bad_pid" 2>/dev/null || true; }
    bad_pid=
}
trap 'stop_bad; bench_cleanup' EXIT

now() { date +%s.%N; }
GAME="$tmp/game"
took=
counts=
vel_run() {  # MANIFEST_URL OPTIONS...: times one --update into a fresh GAME (unless KEEP=1)
    local url=$1
    shift
    [ "${KEEP:-0}" = 1 ] || { rm -rf "$GAME"; mkdir -p "$GAME"; }
    local t0 t1
    t0=$(now)
    "$launcher" --update --manifest-url "$url" --game-dir "$GAME" "$@" >"$tmp/vel.log" 2>&1 || true
    t1=$(now)
    took=$(python3 -c "print(f'{float(\"$t1\") - float(\"$t0\"):.2f}')")
    counts=$(grep -aoE '[0-9]+ diperbarui|[0-9]+ gagal' "$tmp/vel.log" | tr '\n' ' ' || true)
}
row() { printf '%-58s %s\n' "$1" "$2"; }

echo
# 1. out of reach
manifest_for 500 "$BASE/none/"
bad_server drop
manifest_for 500 "$BAD_BASE/small/"
vel_run "$BASE/m.json"
row "500 files, connection attempts dropped: vel" "$took s ($counts) floor 30 s (one connect time-out), target 90 s"
bad_server silent
manifest_for 500 "$BAD_BASE/small/"
vel_run "$BASE/m.json"
row "500 files, silent host: vel" "$took s ($counts) floor 30 s (one time-out)"

# 2. small servers
for mode in prefork limit2; do
    bad_server "$mode"
    manifest_for 300 "$BAD_BASE/small/"
    vel_run "$BASE/m.json"
    d=$took dc=$counts
    vel_run "$BASE/m.json" --jobs 1
    row "300 files, $mode: vel default" "$d s ($dc) vs --jobs 1 $took s ($counts), target 5 s, none failed"
done

# 3. error bodies without end
bad_server endless
manifest_for 10 "$BAD_BASE/small/"
vel_run "$BASE/m.json"
row "10 files, 503 with an endless body: vel" "$took s ($counts) target 30 s"
stop_bad

# 4. resumed under a cap
resume_case() {  # NAME KEEP_BYTES RATE FLOOR_S
    local name=$1 keep=$2 rate=$3 floor=$4 sha etag
    rm -rf "$GAME"
    mkdir -p "$GAME"
    sha=$(python3 -c "import json;print(json.load(open('$WWW/resume/$name.json'))['files'][0]['sha256'])")
    python3 - "$WWW/resume/$name.json" "$BASE/resume/" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1])); doc["base_url"] = sys.argv[2]; json.dump(doc, open(sys.argv[1], "w"))
PY
    etag=$(curl -sI "$BASE/resume/$name" | tr -d '\r' | sed -n 's/^[Ee][Tt][Aa][Gg]: //p')
    head -c "$keep" "$WWW/resume/$name" >"$GAME/$name.${sha:0:16}.part"
    printf 'E %s' "$etag" >"$GAME/$name.${sha:0:16}.part.tag"
    KEEP=1 vel_run "$BASE/resume/$name.json" --limit-rate "$rate"
    local vel_t=$took
    head -c "$keep" "$WWW/resume/$name" >"$tmp/curl.part"
    local t0 t1
    t0=$(now)
    curl -fsS -C - --limit-rate "$rate" -o "$tmp/curl.part" "$BASE/resume/$name"
    t1=$(now)
    row "$name resumed from $keep bytes at $rate: vel" \
        "$vel_t s ($counts) curl -C - $(python3 -c "print(f'{$t1 - $t0:.2f}')") s, floor $floor s"
}
resume_case two.bin 1900000 100K 0.98
resume_case four.bin 3145728 256K 4.00
