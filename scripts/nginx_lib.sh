# shellcheck shell=bash
# Sourced by the scripts that serve content from a private nginx on loopback (benchmarks, the
# nginx recipe's test): source "$ROOT/scripts/nginx_lib.sh"

# free_port: prints a TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# stop_processes PID...: ends each process started in the background and waits for it, so that
# nothing of a run outlives it (empty arguments are skipped).
stop_processes() {
    local pid
    for pid in "$@"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}

# nginx_binary: prints the nginx program (NGINX, else the one on PATH, else /usr/sbin/nginx),
# or nothing when it is not installed.
nginx_binary() {
    local nginx=${NGINX:-$(command -v nginx || true)}
    [ -n "$nginx" ] || nginx=/usr/sbin/nginx
    [ -x "$nginx" ] && echo "$nginx"
    return 0
}

# start_nginx ROOT WORK: serves ROOT on 127.0.0.1 (port NGINX_PORT, else a free one) from a
# private nginx (prefix WORK/nginx, daemon off, keep-alive for a whole run) and waits until it
# answers. NGINX_INCLUDE, when set, is a file included in the server block (the recipe in
# scripts/nginx/); NGINX_ACCESS_LOG, when set, is where each request is logged as
# "METHOD URI STATUS RANGE"; NGINX_BYTES_LOG, when set, is where each answer's bytes on the wire
# ($bytes_sent, headers included) are logged, one "STATUS BYTES URI" line each. Sets NGINX_PID
# and NGINX_BASE (http://127.0.0.1:PORT); the caller
# kills NGINX_PID when done. ROOT and its parents must be readable by nginx's unprivileged
# workers when run as root.
start_nginx() {
    local root=$1 work=$2 nginx port=${NGINX_PORT:-}
    nginx=$(nginx_binary)
    [ -n "$nginx" ] || { echo "nginx is not installed" >&2; return 1; }
    [ -n "$port" ] || port=$(free_port)
    mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
    local include= access=
    [ -z "${NGINX_INCLUDE:-}" ] || include="include $NGINX_INCLUDE;"
    [ -z "${NGINX_ACCESS_LOG:-}" ] || access="access_log $NGINX_ACCESS_LOG ranges;"
    [ -z "${NGINX_BYTES_LOG:-}" ] || access="$access access_log $NGINX_BYTES_LOG bytes;"
    [ -n "$access" ] || access="access_log off;"
    cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 256; }
http {
    log_format ranges '\$request_method \$uri \$status \$http_range';
    log_format bytes '\$status \$bytes_sent \$request_uri';
    $access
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
        $include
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
