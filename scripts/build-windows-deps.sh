#!/usr/bin/env bash
# Builds the launcher's libraries for 64-bit Windows from Debian's own source packages, with the
# mingw-w64 (posix threads) cross compiler, into a cache folder outside the clone:
#
#   $VEL_WINDEPS_CACHE (default /var/cache/vellmora-windeps)/x86_64-w64-mingw32-gcc<version>/
#       include/ lib/ lib/cmake/ ...     static libraries and headers
#       .stamps/<source>_<version>_<recipe>  one per package built (the cache key; <recipe> is a
#                                         digest of its build function below)
#
# A package is rebuilt only when its Debian source version, its build function here or the
# compiler changes, so a machine pays for the build once. Only static libraries, no programs,
# docs or tests, and only the features the launcher uses (curl: HTTP and HTTPS through OpenSSL).
# Prints the prefix on its last line of output.
set -euo pipefail

HOST=x86_64-w64-mingw32
CACHE_ROOT=${VEL_WINDEPS_CACHE:-/var/cache/vellmora-windeps}
JOBS=${JOBS:-$(nproc)}
here="$(cd "$(dirname "$0")" && pwd)"

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

# --- tools -----------------------------------------------------------------------------------
# Qt's cross-build runs Debian's own Qt host tools (moc, rcc, uic) of the same version.
tools=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build make perl
       nlohmann-json3-dev wine64 wine qt6-base-dev qt6-base-dev-tools)
missing=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# --- Debian source lists ---------------------------------------------------------------------
have_deb_src() {
    grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_deb_src; then
    echo "enabling Debian source lists" >&2
    src_list=/etc/apt/sources.list.d/vellmora-deb-src.sources
    tmp=$(mktemp)
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        # deb822: the same entries, for sources.
        sed -n '/^Types:/{s/^Types:.*/Types: deb-src/;p;d};p' /etc/apt/sources.list.d/debian.sources >"$tmp"
    else
        grep -hE '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$tmp"
        src_list=/etc/apt/sources.list.d/vellmora-deb-src.list
    fi
    $SUDO install -m 644 "$tmp" "$src_list"
    rm -f "$tmp"
    $SUDO apt-get update -qq
fi

# --- cache layout ----------------------------------------------------------------------------
gcc_version=$($HOST-gcc-posix -dumpfullversion)
PREFIX="$CACHE_ROOT/$HOST-gcc$gcc_version"
WORK="$CACHE_ROOT/work${VEL_WINDEPS_WORK_SUFFIX:-}"
$SUDO mkdir -p "$CACHE_ROOT"
[ -w "$CACHE_ROOT" ] || $SUDO chown "$(id -u):$(id -g)" "$CACHE_ROOT"
mkdir -p "$PREFIX/.stamps" "$WORK"

# Versions of a source package the lists offer, newest first (a mirror may lack the newest).
source_versions() {
    apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/{print $2}' | sort -uVr
}

# The toolchain file the libraries are configured with: the project's own.
TOOLCHAIN="$here/../cmake/mingw-w64-x86_64.cmake"
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DVEL_WINDEPS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX"
             -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)

# fetch <source> <version>: unpacks the Debian source (with Debian's patches applied) into
# $WORK/<source>; fails when the mirror does not have that version.
fetch() {
    local pkg=$1 ver=$2
    rm -rf "${WORK:?}/$pkg"
    mkdir -p "$WORK/$pkg"
    (cd "$WORK/$pkg" && apt-get source -qq --only-source "$pkg=$ver" >/dev/null 2>&1)
}

build_zlib() {
    # The library's own sources, nothing else (Debian's tree has no Windows makefile).
    local objs=()
    for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
             inftrees trees uncompr zutil; do
        $HOST-gcc-posix -O2 -c "$c.c" -o "$c.o"
        objs+=("$c.o")
    done
    $HOST-ar rcs libz.a "${objs[@]}"
    install -d "$PREFIX/include" "$PREFIX/lib"
    install -m 644 zlib.h zconf.h "$PREFIX/include/"
    install -m 644 libz.a "$PREFIX/lib/"
}

build_openssl() {
    ./Configure mingw64 --cross-compile-prefix=$HOST- --prefix="$PREFIX" --libdir=lib \
        no-shared no-tests no-module no-legacy no-engine no-dso no-comp no-ssl3 no-capieng
    make -j "$JOBS" build_libs >/dev/null
    make install_dev >/dev/null
}

build_curl() {
    cmake -S . -B _build "${cmake_cross[@]}" -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF \
        -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$PREFIX" -DOPENSSL_USE_STATIC_LIBS=ON \
        -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF \
        -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_CA_FALLBACK=OFF >/dev/null
    cmake --build _build -j "$JOBS" >/dev/null
    cmake --install _build >/dev/null
}

build_libzip() {
    cmake -S . -B _build "${cmake_cross[@]}" -DZLIB_ROOT="$PREFIX" \
        -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
    cmake --build _build -j "$JOBS" >/dev/null
    cmake --install _build >/dev/null
}

build_libunistring() {
    # Debian's patches leave the autotools inputs newer than the released outputs, and make
    # would want automake to regenerate them: the released outputs serve as they are.
    find . -name aclocal.m4 -exec touch {} +
    sleep 1
    find . \( -name configure -o -name Makefile.in -o -name config.h.in -o -name '*.in.h' \) \
        -exec touch {} +
    ./configure -q --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static \
        --enable-threads=windows am_cv_func_iconv=no >/dev/null
    # NAMESPACING= skips the pass that compiles every source once more, one at a time, only to
    # prefix gnulib's internal names: no other library linked into the launcher carries gnulib.
    local vars=(ACLOCAL=true AUTOCONF=true AUTOMAKE=true AUTOHEADER=true NAMESPACING=)
    make -C lib -j "$JOBS" "${vars[@]}" >/dev/null
    make -C lib install "${vars[@]}" >/dev/null
}

# Debian builds cpp-httplib as a compiled library behind a declarations-only header; the
# source's own httplib.h is the whole library in one header, which is all the tests need.
build_cpp_httplib() {
    install -d "$PREFIX/include"
    install -m 644 httplib.h "$PREFIX/include/"
}

build_googletest() {
    cmake -S . -B _build "${cmake_cross[@]}" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
    cmake --build _build -j "$JOBS" >/dev/null
    cmake --install _build >/dev/null
}

# Qt for the window, static: Core, Gui, Widgets, the Windows and offscreen platforms, PNG, JPEG
# and GIF readers; everything else switched off. Its bundled third-party code serves (zlib,
# libpng, libjpeg, pcre2, harfbuzz, FreeType, which the offscreen platform needs). Debian's
# repacked source has no wintab (tablets); Direct2D stays on because the Windows platform
# plugin uses its DirectWrite font database, Direct2D 1.1 does not.
build_qt6_base() {
    # Qt 6.4's Windows platform plugin asks the dynamic OpenGL loader even with OpenGL off.
    sed -i '/^static inline bool isSoftwareGl()/,/^}/s/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
        src/plugins/platforms/windows/qwindowswindow.cpp
    cmake -S . -B _build "${cmake_cross[@]}" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_BUILD_EXAMPLES=OFF \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=OFF \
        -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
        -DFEATURE_pkg_config=OFF -DFEATURE_tabletevent=OFF -DFEATURE_direct2d1_1=OFF \
        -DFEATURE_freetype=ON -DFEATURE_fontconfig=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
        -DFEATURE_system_doubleconversion=OFF >configure.log 2>&1 \
        || { tail -n 40 configure.log >&2; return 1; }
    cmake --build _build -j "$JOBS" >build.log 2>&1 || { tail -n 60 build.log >&2; return 1; }
    cmake --install _build >/dev/null
}

# The WebP reader (its bundled libwebp); the other formats of the module are left out.
build_qt6_imageformats() {
    cmake -S . -B _build "${cmake_cross[@]}" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_BUILD_EXAMPLES=OFF \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_webp=ON -DFEATURE_system_webp=OFF -DFEATURE_tiff=OFF -DFEATURE_jasper=OFF \
        -DFEATURE_mng=OFF -DFEATURE_wbmp=OFF -DFEATURE_tga=OFF -DFEATURE_icns=OFF \
        -DFEATURE_macheif=OFF >configure.log 2>&1 || { tail -n 40 configure.log >&2; return 1; }
    cmake --build _build -j "$JOBS" >build.log 2>&1 || { tail -n 60 build.log >&2; return 1; }
    cmake --install _build >/dev/null
}

# Order matters: curl needs OpenSSL, libzip needs zlib, the image formats need Qt.
for pkg in ${VEL_WINDEPS_ONLY:-zlib openssl curl libzip libunistring googletest cpp-httplib qt6-base qt6-imageformats}; do
    # One builder per package at a time (two runs may share the cache).
    exec 9>"$PREFIX/.stamps/$pkg.lock"
    flock 9
    built=
    # A changed build function must not be hidden by a library the old one left in the cache.
    recipe=$(declare -f "build_${pkg//-/_}" | sha256sum | cut -c1-12)
    for ver in $(source_versions "$pkg"); do
        stamp="$PREFIX/.stamps/${pkg}_${ver//:/%}_$recipe"
        if [ -f "$stamp" ]; then
            echo "$pkg $ver: cached" >&2
            built=1
            break
        fi
        if ! fetch "$pkg" "$ver"; then
            echo "$pkg $ver: not on the mirror, trying an older version" >&2
            continue
        fi
        echo "$pkg $ver: building" >&2
        start=$SECONDS
        (
            cd "$WORK/$pkg"
            cd "$(find . -mindepth 1 -maxdepth 1 -type d | head -n 1)"
            "build_${pkg//-/_}"
        )
        rm -rf "${WORK:?}/$pkg"
        rm -f "$PREFIX/.stamps/${pkg}_"*
        touch "$stamp"
        echo "$pkg $ver: built in $((SECONDS - start)) s" >&2
        built=1
        break
    done
    [ -n "$built" ] || { echo "no Debian source of $pkg could be fetched" >&2; exit 1; }
    exec 9>&-
done
# nlohmann-json is headers only: the Debian package the Linux build uses serves as it is.
install -d "$PREFIX/include" "$PREFIX/share/cmake"
cp -r /usr/include/nlohmann "$PREFIX/include/"
cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/"

echo "$PREFIX"
