#!/usr/bin/env bash
# Times writing an ISO image of one folder whose file names share their first
# characters (longprefixname0.txt, longprefixname1.txt, ...: every one needs a
# generated 8.3 name of the same family), with vorlane-cli mkiso beside
# genisoimage -J, for a few folder sizes.
#
# Settings (environment):
#   COUNTS       numbers of files to time   ("2000 4000 12000")
#   RUNS         counted runs of each       (3; one uncounted warm-up)
#   VORLANE_CLI  the tool to time           (build/bin/vorlane-cli)
set -euo pipefail

COUNTS=${COUNTS:-"2000 4000 12000"}
RUNS=${RUNS:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI=${VORLANE_CLI:-$ROOT/build/bin/vorlane-cli}
for tool in "$CLI" genisoimage; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/vorlane-bench-names-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Median wall time in seconds of RUNS runs of the command (after a warm-up).
median_time() {
    local i t0 t1 times=()
    for ((i = 0; i <= RUNS; i++)); do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        t1=$(date +%s%N)
        ((i == 0)) || times+=($((t1 - t0)))
    done
    printf '%s\n' "${times[@]}" | sort -n |
        awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1e9 }'
}

printf '%8s  %18s  %18s\n' files "vorlane-cli mkiso" "genisoimage -J"
for n in $COUNTS; do
    src="$WORK/src$n"
    mkdir -p "$src"
    for ((i = 0; i < n; i++)); do : >"$src/longprefixname$i.txt"; done
    ours=$(median_time "$CLI" mkiso -o "$WORK/ours.iso" "$src")
    geniso=$(median_time genisoimage -quiet -J -o "$WORK/geniso.iso" "$src")
    printf '%8d  %16s s  %16s s\n' "$n" "$ours" "$geniso"
    rm -rf "$src" "$WORK"/*.iso
done
