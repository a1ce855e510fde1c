#!/usr/bin/env bash
# Runs every benchmark against a Release build: start-up, check speed, a big folder against its
# floors, the batch hashing, the content server's small responses, then downloads and bundles.
# The million-file case is `make bench-scale`.
# Sizes follow each script's defaults; see bench/README.md for smaller quick runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}

# Each script installs what it compares against (bench/lib.sh).
bash "$here/startup.sh" "$build"
bash "$here/check.sh" "$build"
bash "$here/scale.sh" "$build" 100000
"$build/bench/hash_bench"
"$build/bench/hash_bench" small
bash "$here/serve.sh" "$build"
bash "$here/download.sh" "$build"
