#!/usr/bin/env bash
# Runs every benchmark against a Release build: check speed, then downloads and bundles.
# Sizes follow each script's defaults; see bench/README.md for smaller quick runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-release}

# The download benchmark compares against nginx + curl + unzip; install what is missing.
need=()
for p in nginx-light curl unzip python3 openssl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

bash "$here/check.sh" "$build"
bash "$here/download.sh" "$build"
