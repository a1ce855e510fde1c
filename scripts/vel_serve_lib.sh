# shellcheck shell=bash
# Sourced by the scripts that run a loopback content server (benchmarks, demo):
#   source "$ROOT/scripts/vel_serve_lib.sh"

# start_vel_serve VEL_SERVE OUT ARGS...: starts VEL_SERVE ARGS... in the background (standard
# output in OUT, errors in OUT.err) and waits, 5 s at most, for the first whole line it prints:
# the address it listens on. Sets VEL_SERVE_PID and VEL_SERVE_BASE (as printed, ending in "/").
# When no address comes it shows what the server said, stops it and returns 1.
start_vel_serve() {
    local exe=$1 out=$2 _
    shift 2
    "$exe" "$@" >"$out" 2>"$out.err" &
    VEL_SERVE_PID=$!
    VEL_SERVE_BASE=
    for _ in $(seq 100); do
        # A whole line: a half-written address must not be taken for the address.
        if [ -s "$out" ] && [ "$(wc -l <"$out")" -ge 1 ]; then
            VEL_SERVE_BASE=$(head -n1 "$out")
            [[ $VEL_SERVE_BASE == http://* ]] && return 0
            break
        fi
        kill -0 "$VEL_SERVE_PID" 2>/dev/null || break
        sleep 0.05
    done
    echo "vel_serve did not start:" >&2
    cat "$out" "$out.err" >&2
    kill "$VEL_SERVE_PID" 2>/dev/null || true
    return 1
}
