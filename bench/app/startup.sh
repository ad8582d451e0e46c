#!/bin/sh
# Time from process start to the first signals on screen, against one local mirror of the
# reference service: bench_app_startup is run RUNS times (default 20), each in a fresh
# application directory, and the median, minimum and maximum are printed with the phases.
# Target: median at most 300 ms.
#
#   BUILD=path/to/build bench/app/startup.sh
#
# Offscreen by default; PLATFORM=xvfb runs every start under a private Xvfb instead.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
runs=${RUNS:-20}
program=$build/bench/bench_app_startup
need_executable "$program"
start_service

run_one() {
    if [ "${PLATFORM:-offscreen}" = xvfb ]; then
        timeout 60 xvfb-run -a "$program" --mirror "$mirror_url"
    else
        QT_QPA_PLATFORM=offscreen timeout 30 "$program" --mirror "$mirror_url"
    fi
}

field() {
    sed -n "s/.*\<$1=\([0-9.-]*\).*/\1/p" "$work/runs.txt" | tail -n "$runs"
}

# One start before the measured ones, so every measured start finds the libraries and fonts
# in the page cache, as they are on a machine where the program is used.
run_one >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; exit 1; }
: >"$work/runs.txt"
i=0
while [ $i -lt "$runs" ]; do
    i=$((i + 1))
    if ! run_one >>"$work/runs.txt" 2>"$work/last.err"; then
        echo "startup.sh: run $i failed:" >&2
        cat "$work/last.err" >&2
        exit 1
    fi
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
echo "machine load (1 min): $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
median=$(summary x $(field startup_ms) | awk '{ print $3 }')
awk -v m="$median" 'BEGIN { printf "target: median on_screen <= 300 ms: %s\n", (m <= 300) ? "met" : "MISSED" }'
