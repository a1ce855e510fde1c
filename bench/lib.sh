# Shared by the benchmark scripts: `source "$(dirname "$0")/lib.sh"`.

# shellcheck source=scripts/vel_serve_lib.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/vel_serve_lib.sh"
# free_port and start_nginx.
# shellcheck source=scripts/nginx_lib.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/nginx_lib.sh"

# bench_need PACKAGE...: installs the Debian packages among these that are missing, so that each
# benchmark script runs on a fresh machine by itself.
bench_need() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "installing: ${missing[*]}" >&2
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
}

# bench_launchers BUILD_DIR: sets `launcher` and `serve` (BUILD_DIR's vel_launcher and
# vel_serve) and `baseline` (BASELINE's vel_launcher when BASELINE names another build, else
# empty); stops when one of them is missing.
bench_launchers() {
    launcher=$1/src/app/vel_launcher
    serve=$1/tools/vel_serve
    baseline=
    [ -z "${BASELINE:-}" ] || baseline=$(cd "$BASELINE" && pwd)/src/app/vel_launcher
    local exe
    for exe in "$launcher" "$serve" ${baseline:+"$baseline"}; do
        [ -x "$exe" ] || { echo "missing $exe (build the Release tree first)" >&2; exit 1; }
    done
}

# bench_workdir: makes the temporary folder `tmp`; at exit it is removed and the server whose
# process id the caller put in `server_pid` is stopped.
bench_workdir() {
    tmp=$(mktemp -d)
    server_pid=
    trap bench_cleanup EXIT
}
bench_cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$tmp"
}
