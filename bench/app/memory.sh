#!/bin/sh
# Resident memory after 1,000 polls driven directly, against one local mirror of the reference
# service ticking faster than the polls, so every poll brings a new market. Targets: at most
# 80 MB at poll 1,000 and at most 1 MB growth from poll 100 to poll 1,000.
#
#   BUILD=path/to/build bench/app/memory.sh [extra bench_app_memory options]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
program=$build/bench/bench_app_memory
need_executable "$program"
# Verbose, the service logs every request, which is how the polls that reached it are counted.
start_service --tick-ms 10 --verbose

status=0
QT_QPA_PLATFORM=offscreen timeout 600 "$program" --mirror "$mirror_url" --gap-ms 25 "$@" \
    >"$work/memory.txt" 2>"$work/memory.err" || status=$?
cat "$work/memory.txt"
# Offscreen, every alarm's raise() is refused with a warning; show each distinct line once.
if [ -s "$work/memory.err" ]; then
    echo "program messages (count, text):"
    sort "$work/memory.err" | uniq -c | sort -rn | head -n 10
fi
line=$(tail -n 1 "$work/memory.txt")
final=$(echo "$line" | sed -n 's/.*rss_final_kib=\([0-9]*\).*/\1/p')
growth=$(echo "$line" | sed -n 's/.*growth_kib=\(-\{0,1\}[0-9]*\).*/\1/p')
failed=$(echo "$line" | sed -n 's/.*failed_polls=\([0-9]*\).*/\1/p')
requests=$(grep -c 'server.php' "$work/service.log" || true)
[ -n "$final" ] && [ -n "$growth" ] || { echo "memory.sh: the run did not finish" >&2; exit 1; }
# A figure taken over failed polls measures the failure path, not the client: no "met" then.
if [ "$status" -ne 0 ] || [ "${failed:-1}" -ne 0 ] || [ "$requests" -eq 0 ]; then
    echo "memory.sh: the run is not valid: exit status $status, ${failed:-unknown} failed poll(s)," \
        "$requests request(s) reached the mirror" >&2
    exit 1
fi
awk -v f="$final" -v g="$growth" 'BEGIN {
    printf "resident at the last poll: %.1f MB (target <= 80 MB: %s)\n", f / 1024, (f <= 80 * 1024) ? "met" : "MISSED"
    printf "growth from poll 100:      %d KiB (target <= 1024 KiB: %s)\n", g, (g <= 1024) ? "met" : "MISSED"
}'
