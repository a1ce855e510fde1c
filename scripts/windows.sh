#!/usr/bin/env bash
# Cross-builds the launcher for 64-bit Windows and runs its tests under wine.
#   scripts/windows.sh build <build-dir> [CMAKE_ARGS...]
#                                          vel_launcher.exe, the tools and the test programs
#   scripts/windows.sh test  <build-dir>   the same, then every test program under wine
#   scripts/windows.sh launcher <build-dir> [CMAKE_ARGS...]
#                                          vel_launcher.exe alone, built with these settings
#                                          (the demo's second build: -DLAUNCHER_VERSION=...)
# The libraries come from scripts/build-windows-deps.sh (built once per machine, then cached).
set -euo pipefail
cd "$(dirname "$0")/.."

action=${1:?build, test or launcher}
build_dir=${2:-build-windows}
shift $(($# < 2 ? $# : 2))
extra=("$@")
target=()
if [ "$action" = launcher ]; then
    extra+=(-DVEL_BUILD_TESTS=OFF)
    target=(--target vel_launcher)
fi
JOBS=${JOBS:-$(nproc)}

prefix=$(bash scripts/build-windows-deps.sh | tail -n 1)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# `build` and `launcher`: optimised as players get it (the Linux release's flags), the
# vel_launcher.exe a studio ships. `test`: -O1, so the tests run at a useful speed and the
# cross-build of every test program stays quick on a small machine (CI).
if [ "$action" = test ]; then opt=(-DCMAKE_CXX_FLAGS_RELEASE=-O1); else opt=(-UCMAKE_CXX_FLAGS_RELEASE); fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DVEL_WINDEPS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release "${opt[@]}" \
    -DVEL_WERROR="${WERROR:-OFF}" "${launcher[@]}" "${extra[@]}" >/dev/null
cmake --build "$build_dir" -j "$JOBS" "${target[@]}"

[ "$action" = test ] || exit 0

# A wine prefix of our own, kept beside the libraries so that only the first run pays for it.
wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')
export WINEPREFIX=${VEL_WINEPREFIX:-${VEL_WINDEPS_CACHE:-/var/cache/vellmora-windeps}/wineprefix-$wine_version}
export WINEDEBUG=-all
# No Mono or Gecko installer dialogs: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
fi
start=$SECONDS
status=0
(cd "$build_dir" && ctest --output-on-failure -j "$JOBS" --timeout 600) || status=$?
# wine leaves its server running for a few seconds; wait for it so nothing outlives the run.
wineserver -w || true
echo "Windows tests under wine: $((SECONDS - start)) s" >&2
exit $status
