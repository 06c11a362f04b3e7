#!/usr/bin/env bash
# Times writing ISO images of the same trees with vorlane-cli mkiso,
# genisoimage -J and xorriso -as mkisofs -J, and a plain cp of the big files,
# side by side in one run; prints the medians and the ratios.
#
# Settings (environment):
#   SMALL_FILES  number of small files            (20000)
#   BIG_FILES    number of big files               (3)
#   BIG_MB       size of each big file in MiB      (256)
#   RUNS         counted runs of each command      (5; one uncounted warm-up)
#   WORK_DIR     where the trees and images go     (a new folder under /tmp)
#   VORLANE_CLI  the tool to time                  (build/bin/vorlane-cli)
# Quick run: SMALL_FILES=2000 BIG_FILES=1 BIG_MB=64 RUNS=1 bench/write_iso.sh
#
# The page cache cannot be dropped here: every command runs once before the
# counted runs so that all of them read warm sources, and none of them syncs.
# The commands take turns run by run, so that a busy spell of the machine
# falls on all of them; the median is the figure to quote, the fastest run is
# printed beside it.
set -euo pipefail

SMALL_FILES=${SMALL_FILES:-20000}
BIG_FILES=${BIG_FILES:-3}
BIG_MB=${BIG_MB:-256}
RUNS=${RUNS:-5}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI=${VORLANE_CLI:-$ROOT/build/bin/vorlane-cli}

for tool in "$CLI" genisoimage xorriso cp; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "missing: $tool" >&2
        exit 2
    fi
done

WORK=${WORK_DIR:-$(mktemp -d /tmp/vorlane-bench-XXXXXX)}
mkdir -p "$WORK"
cleanup() {
    if [ -n "${WORK_DIR:-}" ]; then
        rm -rf "$WORK/small" "$WORK/big" "$WORK/out" "$WORK/err.txt"
    else
        rm -rf "$WORK"
    fi
}
trap cleanup EXIT

echo "building trees in $WORK ..."
# Small files: 100 per folder, 100 bytes to 8 KB each. printf is a shell
# builtin, so no process is started per file.
mkdir -p "$WORK/small"
pad=$(printf '%8192s' '')
for ((i = 0; i < SMALL_FILES; i++)); do
    dir="$WORK/small/folder$((i / 100))"
    ((i % 100 == 0)) && mkdir -p "$dir"
    size=$((100 + (i * 7919) % 8092))
    printf '%s' "${pad:0:size}" >"$dir/file$i.txt"
done
# Big files: a random MiB repeated, written out in full (not sparse).
mkdir -p "$WORK/big"
head -c 1048576 /dev/urandom >"$WORK/chunk"
for ((b = 0; b < BIG_FILES; b++)); do
    for ((m = 0; m < BIG_MB; m++)); do cat "$WORK/chunk"; done >"$WORK/big/big$b.bin"
done
rm -f "$WORK/chunk"

SMALL_BYTES=$(du -sb --apparent-size "$WORK/small" | cut -f1)
BIG_BYTES=$((BIG_FILES * BIG_MB * 1048576))

. "$ROOT/bench/bench_lib.sh"

copy_big() {
    local f
    for f in "$WORK/big"/*.bin; do cp --reflink=never "$f" "$WORK/out/"; done
}

run_set() {
    local label=$1 src=$2 bytes=$3 with_cp=$4
    local i ours=() geniso=() xorr=() cpt=()
    for ((i = 0; i <= RUNS; i++)); do
        local a b c d=""
        a=$(run_once vorlane-cli "$CLI" mkiso -o "$WORK/out/ours.iso" "$src")
        b=$(run_once genisoimage genisoimage -quiet -J -o "$WORK/out/geniso.iso" "$src")
        c=$(run_once xorriso xorriso -as mkisofs -quiet -J -o "$WORK/out/xorriso.iso" "$src")
        [ "$with_cp" = yes ] && d=$(run_once cp copy_big)
        ((i == 0)) && continue  # warm-up
        ours+=("$a") geniso+=("$b") xorr+=("$c")
        [ -n "$d" ] && cpt+=("$d")
    done
    rm -rf "$WORK/out"
    local o g x c=""
    o=$(printf '%s\n' "${ours[@]}" | median_min)
    g=$(printf '%s\n' "${geniso[@]}" | median_min)
    x=$(printf '%s\n' "${xorr[@]}" | median_min)
    [ "$with_cp" = yes ] && c=$(printf '%s\n' "${cpt[@]}" | median_min)
    echo
    echo "$label ($(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }'), median of $RUNS, fastest in brackets):"
    awk -v b="$bytes" -v o="$o" -v g="$g" -v x="$x" -v c="$c" 'BEGIN {
        split(o, O, " "); split(g, G, " "); split(x, X, " "); split(c, C, " ")
        row = "  %-24s %8.3f s (%6.3f)  %8.1f MB/s\n"
        printf row, "vorlane-cli mkiso", O[1], O[2], b / O[1] / 1e6
        printf row, "genisoimage -J", G[1], G[2], b / G[1] / 1e6
        printf row, "xorriso -as mkisofs -J", X[1], X[2], b / X[1] / 1e6
        if (c != "") printf row, "cp", C[1], C[2], b / C[1] / 1e6
        printf "  time ours / genisoimage: %.2f   ours / xorriso: %.2f\n", O[1] / G[1], O[1] / X[1]
        if (c != "") printf "  throughput ours / cp: %.2f (fastest runs: %.2f)\n", C[1] / O[1], C[2] / O[2]
    }'
}

echo "small: $SMALL_FILES files; big: $BIG_FILES x $BIG_MB MiB; $RUNS counted runs each"
run_set "small files: $SMALL_FILES" "$WORK/small" "$SMALL_BYTES" no
run_set "big files: $BIG_FILES x $BIG_MB MiB" "$WORK/big" "$BIG_BYTES" yes
