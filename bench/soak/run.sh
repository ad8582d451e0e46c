#!/bin/sh
# The 10,000-poll soak through the real window offscreen against the misbehaving mirror, twice:
# lamp number "None" for the memory figure (with alarms the alarm log grows by design), then
# lamp number 3 with sound off for the ledger check. Each run prints its checkpoints (poll 1,000
# and the last) and its verdict against the targets: growth <= 1 MB between them, descriptors
# and threads unchanged, no event-loop gap over 100 ms, ledger equal.
#
#   BUILD=path/to/build [LAMPS="0 3"] bench/soak/run.sh [--polls N] [--history off] [...]
#
# Exits 1 when a run fails or misses a target.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
program=$build/bench/bench_soak
[ -x "$program" ] || { echo "run.sh: no executable at $program (build bench_soak first)" >&2; exit 1; }
[ -x "$build/bench/soak_mirror" ] || { echo "run.sh: no soak_mirror in $build/bench" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for lamps in ${LAMPS:-0 3}; do
    echo "== lamp number $lamps$( [ "$lamps" -eq 0 ] && echo ' (None): memory' || echo ': ledger')"
    run_status=0
    "$program" --lamps "$lamps" --checkpoints 1000 --mirror "$build/bench/soak_mirror" "$@" \
        >"$work/run.txt" 2>"$work/run.err" || run_status=$?
    cat "$work/run.txt"
    # Offscreen, every alarm's raise() is refused with a warning; the rest of stderr is shown.
    grep -v -e 'does not support raise()' "$work/run.err" >&2 || true
    if [ "$run_status" -ne 0 ] || grep -q MISSED "$work/run.txt"; then
        status=1
    fi
done
echo "machine load (1 min): $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
exit $status
