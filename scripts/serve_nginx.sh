#!/usr/bin/env bash
# Serves a site folder (releases/, client/, launcher/) with the nginx recipe of
# scripts/nginx/vellmora.conf from a private nginx on 127.0.0.1, in the foreground until Ctrl-C:
# a studio's trial of its content server on one machine.
# Usage: scripts/serve_nginx.sh SITE [PORT]   (port 8080 by default)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SITE=$(cd "${1:?usage: serve_nginx.sh SITE [PORT]}" && pwd)
# shellcheck source=scripts/nginx_lib.sh
source "$ROOT/scripts/nginx_lib.sh"
[ -n "$(nginx_binary)" ] || { echo "nginx is not installed (scripts/install-deps.sh)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'kill "$NGINX_PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT
trap 'exit 0' INT TERM
NGINX_PORT=${2:-8080} NGINX_INCLUDE=$ROOT/scripts/nginx/vellmora.conf start_nginx "$SITE" "$WORK"
echo "serving $SITE on $NGINX_BASE/ (Ctrl-C stops it)"
wait "$NGINX_PID"
