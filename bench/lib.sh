# Shared by the benchmark scripts: `source "$(dirname "$0")/lib.sh"`.

# shellcheck source=scripts/vel_serve_lib.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/vel_serve_lib.sh"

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

# free_port: prints a TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_nginx ROOT WORK: serves ROOT on 127.0.0.1 (port NGINX_PORT, else a free one) from a
# private nginx (prefix WORK/nginx, daemon off, keep-alive for a whole run) and waits until it
# answers. With NGINX_BYTES_LOG set, every answer's bytes on the wire ($bytes_sent, headers
# included) are logged to that file, one "STATUS BYTES URI" line each. Sets NGINX_PID and
# NGINX_BASE (http://127.0.0.1:PORT); the caller kills NGINX_PID when done. ROOT and its
# parents must be readable by nginx's unprivileged workers when run as root.
start_nginx() {
    local root=$1 work=$2 nginx=${NGINX:-/usr/sbin/nginx} port=${NGINX_PORT:-}
    [ -n "$port" ] || port=$(free_port)
    mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
    cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
    log_format bytes '\$status \$bytes_sent \$request_uri';
    access_log ${NGINX_BYTES_LOG:-off}${NGINX_BYTES_LOG:+ bytes};
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    keepalive_timeout 60s;
    default_type application/octet-stream;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $root;
    }
}
CONF
    "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    NGINX_PID=$!
    NGINX_BASE="http://127.0.0.1:$port"
    local _
    for _ in $(seq 100); do
        curl -s -o /dev/null "$NGINX_BASE/" && return 0
        sleep 0.1
    done
    echo "nginx did not start:" >&2
    cat "$work/nginx/logs/error.log" >&2
    return 1
}
