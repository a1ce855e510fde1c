#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Quick when everything is already there: apt is only called for what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libcurl4-openssl-dev libssl-dev libzip-dev nlohmann-json3-dev libunistring-dev
    libcpp-httplib-dev zlib1g-dev libbrotli-dev libmimalloc-dev
    # Batched opening and reading of many small files (io_uring) in a check.
    liburing-dev
    libgtest-dev libgmock-dev
    zip unzip curl clang-format ccache
    # Fuzzing and the thread-sanitizer build: clang with its libFuzzer and sanitizer runtimes.
    clang libclang-rt-14-dev
    # The crash and fault sweep: error injection into system calls, and its checks.
    strace python3
    # The window (Qt 6 Widgets, with JPEG/WebP/GIF readers), a font it picks, and what the
    # tests and the demo need to show it without a desktop: a virtual X server, clicks and
    # screenshots.
    qt6-base-dev qt6-image-formats-plugins qt6-qpa-plugins fonts-dejavu-core
    xvfb xauth imagemagick xdotool
    # The nginx recipe's test serves a published game from a real nginx on loopback.
    nginx
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
