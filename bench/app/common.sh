# Shared by the measuring scripts here (sourced, not run). Finds the build, starts the reference
# service on a free loopback port and stops everything started on exit.
#
# The caller sets `here` to this folder. BUILD names the build folder (default: build at the
# top of the repository).

build=${BUILD:-$here/../../build}
bin=$build/bin
service=$bin/orvanel-service
work=$(mktemp -d)
service_pid=
client_pid=

cleanup() {
    if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
        kill -KILL "$client_pid" 2>/dev/null
        wait "$client_pid" 2>/dev/null
    fi
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

need_executable() {
    [ -x "$1" ] || { echo "$(basename "$0"): no executable at $1 (build first)" >&2; exit 1; }
}

# start_service ARGS...: starts orvanel-service on 127.0.0.1 with a port of the system's
# choosing and sets mirror_url once it serves.
start_service() {
    need_executable "$service"
    # Made before the service starts, so the first look for its address never finds no file.
    : >"$work/service.log"
    "$service" --listen 127.0.0.1:0 --seed 1 "$@" 2>"$work/service.log" &
    service_pid=$!
    mirror_url=
    i=0
    while [ -z "$mirror_url" ]; do
        mirror_url=$(sed -n 's|.* on \(http://127\.0\.0\.1:[0-9]*\).*|\1|p' "$work/service.log")
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$service_pid" 2>/dev/null; then
            echo "$(basename "$0"): orvanel-service did not start:" >&2
            cat "$work/service.log" >&2
            exit 1
        fi
        [ -n "$mirror_url" ] || sleep 0.1
    done
}

# summary NAME VALUES...: median, minimum and maximum of the numbers.
summary() {
    name=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v name="$name" '
        { v[NR] = $1 }
        END {
            if (NR == 0) { exit 1 }
            median = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
            printf "%-12s median %8.1f   min %8.1f   max %8.1f   (n=%d)\n", name, median, v[1], v[NR], NR
        }'
}
