#!/bin/sh
# Time from process start to the first signals on screen, against one local mirror of the
# reference service: bench_app_startup is run RUNS times (default 20), each in a fresh
# application directory, and the median, minimum and maximum are printed with the phases.
# Beside each run the bare window of the same size (bench_app_bare) is started once, and once more
# making the same two loopback requests before its first paint (the mirror list, then the SOAP
# call), so all medians come from the same minutes of the same machine; both ratios are printed.
# The client's window as designed, alone (bench_app_window: its forms made and painted with the
# client's warm-up beside them, none of the client's other code), is started beside them too:
# the floor of what the window's controls cost, which the client cannot go below without showing
# a different window. The four take turns going first.
# Targets: median at most 300 ms; at most 1.2 times the bare window's median and at most 1.05
# times the bare window's with the requests.
#
#   BUILD=path/to/build bench/app/startup.sh
#
# Offscreen by default; PLATFORM=xvfb runs every start under a private Xvfb instead. Without a
# session bus the client's notifications find none at once; a desktop has one, so
#   dbus-run-session -- bench/app/startup.sh
# counts the client's own use of it as a desktop would (the bare window uses no D-Bus).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
runs=${RUNS:-20}
program=$build/bench/bench_app_startup
bare=$build/bench/bench_app_bare
window=$build/bench/bench_app_window
need_executable "$program"
need_executable "$bare"
need_executable "$window"
start_service

run_one() {
    if [ "${PLATFORM:-offscreen}" = xvfb ]; then
        timeout 60 xvfb-run -a "$program" --mirror "$mirror_url"
    else
        QT_QPA_PLATFORM=offscreen timeout 30 "$program" --mirror "$mirror_url"
    fi
}

# run_plain PROGRAM ARGS...: one start of a program that needs no mirror of its own.
run_plain() {
    if [ "${PLATFORM:-offscreen}" = xvfb ]; then
        timeout 60 xvfb-run -a "$@"
    else
        QT_QPA_PLATFORM=offscreen timeout 30 "$@"
    fi
}

run_bare() {
    run_plain "$bare" "$@"
}

field() {
    sed -n "s/.*\<$1=\([0-9.-]*\).*/\1/p" "${2:-$work/runs.txt}" | tail -n "$runs"
}

# One start before the measured ones, so every measured start finds the libraries and fonts
# in the page cache, as they are on a machine where the program is used.
run_one >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
run_bare >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
run_bare --mirror "$mirror_url" >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
run_plain "$window" >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
: >"$work/runs.txt"
: >"$work/bare.txt"
: >"$work/requests.txt"
: >"$work/window.txt"

# One start of the kind named, its line added to that kind's file.
once() {
    case $1 in
    client) run_one >>"$work/runs.txt" ;;
    bare) run_bare >>"$work/bare.txt" ;;
    requests) run_bare --mirror "$mirror_url" >>"$work/requests.txt" ;;
    window) run_plain "$window" >>"$work/window.txt" ;;
    esac
}

# The kinds take turns going first, so none always follows the same one: the client writes
# its files as it closes, and whatever starts right after it shares the disk with that.
i=0
while [ $i -lt "$runs" ]; do
    i=$((i + 1))
    case $((i % 4)) in
    1) order="client bare requests window" ;;
    2) order="bare requests window client" ;;
    3) order="requests window client bare" ;;
    *) order="window client bare requests" ;;
    esac
    for kind in $order; do
        if ! once "$kind" 2>"$work/last.err"; then
            echo "startup.sh: $kind run $i failed:" >&2
            cat "$work/last.err" >&2
            exit 1
        fi
    done
done

echo "start-up against $mirror_url (${PLATFORM:-offscreen}), ms since process start:"
summary main_entered $(field main_ms)
summary window_shown $(field shown_ms)
summary poll_accepted $(field polled_ms)
summary on_screen $(field startup_ms)
summary closed $(field exit_ms)
echo "CPU time used by then (user + system, all threads), ms:"
summary at_main $(field main_cpu_ms)
summary on_screen $(field cpu_ms)
# reference TITLE FILE: the figures of one of the windows started beside the client.
reference() {
    echo "$1, ms since process start:"
    summary main_entered $(field main_ms "$2")
    summary window_shown $(field shown_ms "$2")
    summary on_screen $(field startup_ms "$2")
    echo "CPU time used by then (user + system, all threads), ms:"
    summary at_main $(field main_cpu_ms "$2")
    summary on_screen $(field cpu_ms "$2")
}
reference "bare window of the same size ($(field labels "$work/bare.txt" | tail -n 1) labels; the client has $(field labels | tail -n 1))" "$work/bare.txt"
reference "bare window with the two requests" "$work/requests.txt"
reference "the client's window as designed, alone (its warm-up, no session, files or network)" "$work/window.txt"
echo "machine load (1 min): $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
median=$(summary x $(field startup_ms) | awk '{ print $3 }')
bare_median=$(summary x $(field startup_ms "$work/bare.txt") | awk '{ print $3 }')
cpu=$(summary x $(field cpu_ms) | awk '{ print $3 }')
bare_cpu=$(summary x $(field cpu_ms "$work/bare.txt") | awk '{ print $3 }')
requests_median=$(summary x $(field startup_ms "$work/requests.txt") | awk '{ print $3 }')
window_median=$(summary x $(field startup_ms "$work/window.txt") | awk '{ print $3 }')
awk -v m="$median" -v b="$bare_median" -v c="$cpu" -v bc="$bare_cpu" -v r="$requests_median" -v w="$window_median" 'BEGIN {
    printf "client %.1f ms, bare window %.1f ms: ratio %.2f (CPU time: %.1f / %.1f ms, ratio %.2f)\n", m, b, m / b, c, bc, c / bc
    printf "client %.1f ms, bare window with the requests %.1f ms: ratio %.2f\n", m, r, m / r
    printf "the window alone %.1f ms: %.2f times the bare window; the client is %.2f times it\n", w, w / b, m / w
    printf "target: median on_screen <= 300 ms: %s\n", (m <= 300) ? "met" : "MISSED"
    printf "target: at most 1.2 times the bare window: %s\n", (m <= 1.2 * b) ? "met" : "MISSED"
    printf "target: at most 1.05 times the bare window with the requests: %s\n", (m <= 1.05 * r) ? "met" : "MISSED"
}'
