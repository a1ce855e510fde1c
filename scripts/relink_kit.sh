#!/usr/bin/env bash
# The launcher's side of the LGPL's relinking offer for the statically linked Qt of the Windows
# build: everything of vel_launcher.exe that is not Qt, as object files and static libraries,
# and the exact link command, so that anyone can link the same program with a Qt of their own.
#
#   scripts/relink_kit.sh [BUILD_DIR]   (default build-windows; run after `make windows`)
#
# Writes BUILD_DIR/vel_launcher-relink-kit.tar.gz holding:
#   objects/        the launcher's own object files and static libraries (not Qt's)
#   link.sh         the link command; DEPS= names the folder of the libraries, Qt among them
#                   (default: where this build found them)
#   README.txt      how to use it
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-windows}" && pwd)
exe=src/app/vel_launcher.exe
[ -f "$build/$exe" ] || { echo "missing $build/$exe (make windows first)" >&2; exit 1; }
deps=$(sed -n 's/^VEL_WINDEPS_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$deps" ] || { echo "$build is not a Windows cross-build" >&2; exit 1; }

kit=$(mktemp -d)
trap 'rm -rf "$kit"' EXIT
mkdir -p "$kit/vel_launcher-relink-kit/objects"
out=$kit/vel_launcher-relink-kit
command=$(cd "$build" && ninja -t commands "$exe" | tail -n 1)
# The command as ninja runs it in the build folder; each input of the build folder is copied
# and named by its place in objects/, the libraries' prefix becomes $DEPS.
args=()
read -r -a words <<<"${command#*&& }"
for word in "${words[@]}"; do
    if [[ $word == "$exe" ]]; then
        args+=(vel_launcher.exe)
    elif [[ $word == -Wl,--out-implib,* ]]; then
        continue
    elif [[ $word == -L$build/* ]]; then
        # The delay-import libraries the build wrote (see cmake/delay_imports.cmake).
        folder=${word#-L$build/}
        cp -r "$build/$folder" "$out/${folder//\//_}"
        args+=("-L${folder//\//_}")
    elif [[ $word != -* && $word != /* && -f $build/$word ]]; then
        flat=${word//\//_}
        cp "$build/$word" "$out/objects/$flat"
        args+=("objects/$flat")
    else
        args+=("${word//$deps/\$DEPS}")
    fi
done
{
    echo '#!/bin/sh'
    echo '# Links vel_launcher.exe from objects/ and the libraries under $DEPS (Qt among them).'
    echo 'set -e'
    echo "DEPS=\${DEPS:-$deps}"
    echo 'cd "$(dirname "$0")"'
    printf '%s ' "${args[@]}"
    echo
} >"$out/link.sh"
chmod +x "$out/link.sh"
cat >"$out/README.txt" <<'TEXT'
vel_launcher.exe links Qt 6 statically. Qt is used under the GNU LGPL version 3; this kit lets
you link the launcher with another (for instance a modified) build of Qt.

1. Build Qt 6 for x86_64-w64-mingw32 as a static library (the recipe this build used is
   build_qt6_base in scripts/build-windows-deps.sh of the launcher's sources).
2. Put it, with the other libraries the command names (OpenSSL, curl, libzip, zlib,
   libunistring), under one folder, and run:   DEPS=/that/folder ./link.sh
   The new vel_launcher.exe appears beside link.sh.
TEXT
tar -C "$kit" -czf "$build/vel_launcher-relink-kit.tar.gz" vel_launcher-relink-kit
echo "$build/vel_launcher-relink-kit.tar.gz"
