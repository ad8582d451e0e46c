#!/bin/sh
# The 10,000-poll soak through the real window offscreen against the misbehaving mirror, twice:
# lamp number "None" for the memory figure (with alarms the alarm log grows by design), then
# lamp number 3 with sound off for the ledger check. Each run prints its checkpoints (poll 1,000
# and the last) and its verdict against the targets: growth <= 1 MB between them, descriptors
# and threads unchanged, no event-loop gap over 100 ms, ledger equal.
#
#   BUILD=path/to/build bench/soak/run.sh [--polls N] [--history off] [other bench_soak options]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD:-$here/../../build}
program=$build/bench/bench_soak
[ -x "$program" ] || { echo "run.sh: no executable at $program (build bench_soak first)" >&2; exit 1; }
[ -x "$build/bench/soak_mirror" ] || { echo "run.sh: no soak_mirror in $build/bench" >&2; exit 1; }
export QT_QPA_PLATFORM=offscreen

status=0
for lamps in 0 3; do
    echo "== lamp number $lamps$( [ "$lamps" -eq 0 ] && echo ' (None): memory' || echo ': ledger')"
    # Offscreen, every alarm's raise() is refused with a warning; the rest of stderr is shown.
    "$program" --lamps "$lamps" --checkpoints 1000 --mirror "$build/bench/soak_mirror" "$@" \
        2>&1 | grep -v -e 'does not support raise()' || status=1
done
exit $status
