#!/bin/sh
# CPU time of the running program while it sits between polls: build/bin/orvanel is started
# offscreen in a fresh application directory against one local mirror of the reference
# service, left WARMUP seconds (default 5) to finish its start-up and first poll, and then
# watched for SECONDS_IDLE seconds (default 60). Prints the CPU seconds used (user + system, all
# threads) and how many polls fell inside that minute, then stops the program with SIGTERM and
# checks that it exited 0. Target: at most 0.1 s per minute.
#
#   BUILD=path/to/build bench/app/idle_cpu.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
warmup=${WARMUP:-5}
idle=${SECONDS_IDLE:-60}
need_executable "$bin/orvanel"
# Verbose, the service logs every request, which is how the polls are counted.
start_service --verbose

# The program keeps its files beside the executable, so it runs from a copy in the work folder.
# The lock of the single running copy goes to a private runtime folder, so a copy of the program
# that someone else is running neither blocks this one nor is blocked by it.
app=$work/app
mkdir -p "$app" "$work/run"
chmod 700 "$work/run"
cp "$bin/orvanel" "$app/"
# The client the launcher becomes, where the launcher looks for it.
mkdir -p "$work/libexec/orvanel"
cp "$build/libexec/orvanel/orvanel" "$work/libexec/orvanel/"
# A portable copy: its files stay beside it, where the checks below read them.
: >"$app/portable"
cp "$here/../../data/files/"* "$app/"
printf '%s\r\n' "$mirror_url" >"$app/server.txt"

clock_ticks=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks; the fields are counted after the ")" that ends
# the command name.
cpu_ticks() {
    sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}
# Context switches of every thread: each is a wake-up of the program.
switches() {
    cat /proc/"$1"/task/*/status 2>/dev/null |
        awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
requests() {
    grep -c 'server.php' "$work/service.log" || true
}

(cd "$work" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" exec "$app/orvanel") \
    >"$work/client.log" 2>&1 &
client_pid=$!
sleep "$warmup"
kill -0 "$client_pid" 2>/dev/null || { echo "idle_cpu.sh: the program ended early:" >&2; cat "$work/client.log" >&2; exit 1; }
[ "$(requests)" -gt 0 ] || { echo "idle_cpu.sh: no poll reached the mirror during the warm-up" >&2; exit 1; }

cpu0=$(cpu_ticks "$client_pid")
sw0=$(switches "$client_pid")
req0=$(requests)
threads=$(ls "/proc/$client_pid/task" | wc -l)
sleep "$idle"
cpu1=$(cpu_ticks "$client_pid")
sw1=$(switches "$client_pid")
req1=$(requests)

kill -TERM "$client_pid"
i=0
while kill -0 "$client_pid" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
status=0
wait "$client_pid" || status=$?
client_pid=

# A run whose polls failed (each writes an error-log line) or whose program did not end cleanly
# measures nothing worth a verdict.
valid=1
if [ "$status" -ne 0 ] || [ "$((req1 - req0))" -eq 0 ] || [ -s "$app/error_log.txt" ]; then
    valid=0
fi
awk -v c=$((cpu1 - cpu0)) -v hz="$clock_ticks" -v s="$idle" -v p=$((req1 - req0)) \
    -v w=$((sw1 - sw0)) -v t="$threads" -v st="$status" -v ok="$valid" 'BEGIN {
    cpu = c / hz
    printf "CPU time over %d s: %.2f s (resolution %.2f s), including %d poll(s)\n", s, cpu, 1 / hz, p
    printf "wake-ups (context switches, %d threads): %d\n", t, w
    printf "exit status after SIGTERM: %d\n", st
    if (ok) printf "target: <= 0.1 s per minute: %s\n", (cpu * 60 / s <= 0.1) ? "met" : "MISSED"
}'
if [ -s "$work/client.log" ]; then
    echo "program messages:"
    head -n 10 "$work/client.log"
fi
if [ "$valid" -ne 1 ]; then
    echo "idle_cpu.sh: the run is not valid: exit status $status, $((req1 - req0)) poll(s) in the" \
        "idle minute, error log:" >&2
    head -n 5 "$app/error_log.txt" >&2 2>/dev/null || true
    exit 1
fi
