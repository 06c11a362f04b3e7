#!/usr/bin/env bash
# Times mkiso with Rock Ridge on (the default) and off on a tree of small
# files with Linux attributes (modes, symbolic links, hard links), beside
# genisoimage -J -R and xorriso -as mkisofs -J -R, in one run; prints the
# medians and the ratios.
#
# Settings (environment):
#   SMALL_FILES  number of files                   (20000)
#   RUNS         counted runs of each command      (5; one uncounted warm-up)
#   WORK_DIR     where the tree and images go      (a new folder under /tmp)
#   VORLANE_CLI  the tool to time                  (build/bin/vorlane-cli)
# Quick run: SMALL_FILES=2000 RUNS=1 bench/rock_ridge.sh
#
# Every command runs once before the counted runs so that all of them read a
# warm tree; the commands take turns run by run.
set -euo pipefail

SMALL_FILES=${SMALL_FILES:-20000}
RUNS=${RUNS:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI=${VORLANE_CLI:-$ROOT/build/bin/vorlane-cli}

for tool in "$CLI" genisoimage xorriso; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done

WORK=${WORK_DIR:-$(mktemp -d /tmp/vorlane-rr-bench-XXXXXX)}
mkdir -p "$WORK"
cleanup() {
    if [ -n "${WORK_DIR:-}" ]; then rm -rf "$WORK/tree" "$WORK/out" "$WORK/err.txt"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

echo "building the tree in $WORK ..."
# 100 files per folder, 100 bytes to 8 KB; every 10th file executable, every
# 50th a symbolic link to its neighbour, every 100th a hard link.
mkdir -p "$WORK/tree"
pad=$(printf '%8192s' '')
for ((i = 0; i < SMALL_FILES; i++)); do
    dir="$WORK/tree/folder$((i / 100))"
    ((i % 100 == 0)) && mkdir -p "$dir"
    if ((i % 50 == 49)); then
        ln -s "file$((i - 1)).txt" "$dir/link$i"
    elif ((i % 100 == 98)); then
        ln "$dir/file$((i - 2)).txt" "$dir/hard$i.txt"
    else
        printf '%s' "${pad:0:$((100 + (i * 7919) % 8092))}" >"$dir/file$i.txt"
        ((i % 10 == 0)) && chmod 755 "$dir/file$i.txt"
    fi
done
BYTES=$(du -sb --apparent-size "$WORK/tree" | cut -f1)

. "$ROOT/bench/bench_lib.sh"

on=() off=() gen=() xor=()
for ((i = 0; i <= RUNS; i++)); do
    a=$(run_once "mkiso" "$CLI" mkiso -o "$WORK/out/on.iso" "$WORK/tree")
    b=$(run_once "mkiso --no-rock-ridge" "$CLI" mkiso --no-rock-ridge -o "$WORK/out/off.iso" "$WORK/tree")
    c=$(run_once genisoimage genisoimage -quiet -J -R -o "$WORK/out/g.iso" "$WORK/tree")
    d=$(run_once xorriso xorriso -as mkisofs -quiet -J -R -o "$WORK/out/x.iso" "$WORK/tree")
    ((i == 0)) && continue
    on+=("$a") off+=("$b") gen+=("$c") xor+=("$d")
done
O=$(printf '%s\n' "${on[@]}" | median_min)
F=$(printf '%s\n' "${off[@]}" | median_min)
G=$(printf '%s\n' "${gen[@]}" | median_min)
X=$(printf '%s\n' "${xor[@]}" | median_min)
echo
echo "$SMALL_FILES files ($(awk -v b="$BYTES" 'BEGIN { printf "%.1f MB", b / 1e6 }')), median of $RUNS, fastest in brackets:"
awk -v o="$O" -v f="$F" -v g="$G" -v x="$X" 'BEGIN {
    split(o, A, " "); split(f, B, " "); split(g, C, " "); split(x, D, " ")
    row = "  %-34s %8.3f s (%6.3f)\n"
    printf row, "vorlane-cli mkiso (Rock Ridge)", A[1], A[2]
    printf row, "vorlane-cli mkiso --no-rock-ridge", B[1], B[2]
    printf row, "genisoimage -J -R", C[1], C[2]
    printf row, "xorriso -as mkisofs -J -R", D[1], D[2]
    printf "  Rock Ridge on / off: %.2f   on / genisoimage: %.2f   on / xorriso: %.2f\n",
        A[1] / B[1], A[1] / C[1], A[1] / D[1]
}'
