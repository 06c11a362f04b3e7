#!/usr/bin/env bash
# Times writing ISO images of the same trees with vorlane-cli mkiso,
# genisoimage -J and xorriso -as mkisofs -J, and a plain cp of the big files,
# side by side in one run; prints the medians and the ratios.
#
# Settings (environment):
#   SMALL_FILES  number of small files            (20000)
#   BIG_FILES    number of big files               (3)
#   BIG_MB       size of each big file in MiB      (256)
#   RUNS         counted runs of each command      (3; one uncounted warm-up)
#   WORK_DIR     where the trees and images go     (a new folder under /tmp)
#   VORLANE_CLI  the tool to time                  (build/bin/vorlane-cli)
# Quick run: SMALL_FILES=2000 BIG_FILES=1 BIG_MB=64 RUNS=1 bench/write_iso.sh
#
# The page cache cannot be dropped here: every command runs once before the
# counted runs so that all of them read warm sources, and none of them syncs.
set -euo pipefail

SMALL_FILES=${SMALL_FILES:-20000}
BIG_FILES=${BIG_FILES:-3}
BIG_MB=${BIG_MB:-256}
RUNS=${RUNS:-3}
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
cleanup() { rm -rf "$WORK/small" "$WORK/big" "$WORK/out"; [ -n "${WORK_DIR:-}" ] || rmdir "$WORK" 2>/dev/null || true; }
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
mkdir -p "$WORK/out"

SMALL_BYTES=$(du -sb --apparent-size "$WORK/small" | cut -f1)
BIG_BYTES=$((BIG_FILES * BIG_MB * 1048576))

now_ns() { date +%s%N; }

# time_cmd NAME CMD...: runs CMD once uncounted, then RUNS times; prints the
# median wall time in seconds. The output is removed between runs (not timed).
time_cmd() {
    local name=$1
    shift
    local times=() t0 t1 i
    for ((i = 0; i <= RUNS; i++)); do
        rm -rf "$WORK/out"/*
        t0=$(now_ns)
        if ! "$@" >/dev/null 2>"$WORK/err.txt"; then
            echo "$name failed:" >&2
            cat "$WORK/err.txt" >&2
            exit 1
        fi
        t1=$(now_ns)
        ((i == 0)) || times+=($((t1 - t0)))
    done
    rm -rf "$WORK/out"/*
    printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f\n", a[int((NR + 1) / 2)] / 1e9 }'
}

copy_big() {
    local f
    for f in "$WORK/big"/*.bin; do cp --reflink=never "$f" "$WORK/out/"; done
}

run_set() {
    local label=$1 src=$2 bytes=$3 with_cp=$4
    local ours geniso xorr cpt=""
    ours=$(time_cmd vorlane-cli "$CLI" mkiso -o "$WORK/out/ours.iso" "$src")
    geniso=$(time_cmd genisoimage genisoimage -quiet -J -o "$WORK/out/geniso.iso" "$src")
    xorr=$(time_cmd xorriso xorriso -as mkisofs -quiet -J -o "$WORK/out/xorriso.iso" "$src")
    [ "$with_cp" = yes ] && cpt=$(time_cmd cp copy_big)
    echo
    echo "$label ($(awk -v b="$bytes" 'BEGIN { printf "%.1f MB", b / 1e6 }'), median of $RUNS):"
    awk -v b="$bytes" -v o="$ours" -v g="$geniso" -v x="$xorr" -v c="$cpt" 'BEGIN {
        printf "  %-24s %8.3f s  %8.1f MB/s\n", "vorlane-cli mkiso", o, b / o / 1e6
        printf "  %-24s %8.3f s  %8.1f MB/s\n", "genisoimage -J", g, b / g / 1e6
        printf "  %-24s %8.3f s  %8.1f MB/s\n", "xorriso -as mkisofs -J", x, b / x / 1e6
        if (c != "") printf "  %-24s %8.3f s  %8.1f MB/s\n", "cp", c, b / c / 1e6
        printf "  time ours / genisoimage: %.2f   ours / xorriso: %.2f\n", o / g, o / x
        if (c != "") printf "  throughput ours / cp: %.2f\n", c / o
    }'
}

echo "small: $SMALL_FILES files; big: $BIG_FILES x $BIG_MB MiB; $RUNS counted runs each"
run_set "small files: $SMALL_FILES" "$WORK/small" "$SMALL_BYTES" no
run_set "big files: $BIG_FILES x $BIG_MB MiB" "$WORK/big" "$BIG_BYTES" yes
