#!/usr/bin/env python3
"""Builds a game folder and the manifest that describes it, for the check benchmark.

    gen_game.py --files N --out DIR [--large K] [--large-mib M] [--seed S] [--small]

Writes DIR/game/ (N files of mixed sizes under nested folders, plus K large files) and
DIR/content/client/manifest.json. The same arguments always give the same bytes, and a folder
that already matches is left alone, so re-running is cheap.
"""
import argparse
import hashlib
import json
import os
import random
import sys


def file_size(rng, small):
    # Mostly small files, some medium, a few big ones: the shape of a game's data folder.
    # --small keeps only the first kind, so a million files fit in a few GiB.
    r = 0.0 if small else rng.random()
    if r < 0.70:
        return rng.randint(100, 4096)
    if r < 0.95:
        return rng.randint(4096, 32768)
    return rng.randint(32768, 262144)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--files", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--large", type=int, default=4)
    ap.add_argument("--large-mib", type=int, default=64)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--base-url", default="http://127.0.0.1/files/")
    ap.add_argument("--small", action="store_true", help="only files of 0.1-4 KiB")
    args = ap.parse_args()

    game = os.path.join(args.out, "game")
    content = os.path.join(args.out, "content", "client")
    os.makedirs(content, exist_ok=True)
    stamp = os.path.join(args.out, "params.json")
    params = {k: v for k, v in vars(args).items() if k != "out"}
    manifest_path = os.path.join(content, "manifest.json")
    try:
        with open(stamp) as f:
            if json.load(f) == params and os.path.exists(manifest_path):
                print(f"{args.out}: up to date", file=sys.stderr)
                return
    except (OSError, ValueError):
        pass

    rng = random.Random(args.seed)
    entries = []

    def write(rel, data):
        path = os.path.join(game, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        entries.append({"path": rel, "sha256": hashlib.sha256(data).hexdigest(),
                        "size": len(data)})

    per_folder = 100
    for i in range(args.files):
        folder = i // per_folder
        rel = f"data/g{folder // 100:03d}/f{folder % 100:02d}/asset_{i:06d}.bin"
        write(rel, rng.randbytes(file_size(rng, args.small)))
        if (i + 1) % 100000 == 0:
            print(f"  {i + 1} files", file=sys.stderr)
    block = rng.randbytes(1 << 20)
    for k in range(args.large):
        # Distinct content per file without generating gigabytes of randomness.
        data = b"".join(hashlib.sha256(bytes([k, j % 256, j // 256])).digest() + block[32:]
                        for j in range(args.large_mib))
        write(f"paks/large_{k}.pak", data)

    manifest = {"game_version": "bench-1", "total_files": len(entries),
                "base_url": args.base_url, "files": entries}
    with open(manifest_path, "w") as f:
        json.dump(manifest, f, separators=(",", ":"))
    with open(stamp, "w") as f:
        json.dump(params, f)
    total = sum(e["size"] for e in entries)
    print(f"{args.out}: {len(entries)} files, {total / 2**20:.0f} MiB", file=sys.stderr)


if __name__ == "__main__":
    main()
