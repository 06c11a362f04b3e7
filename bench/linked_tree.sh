#!/usr/bin/env bash
# Image size and time of a real tree that holds hard links and symbolic links
# (by default /usr/share): vorlane-cli mkiso beside genisoimage -J -f, which
# follows symbolic links as mkiso does (with -joliet-long: Joliet names of up
# to 103 characters, which /usr/share needs; mkiso allows 108). Files reached twice are written once
# by both, so the sizes should be close.
#
# Settings (environment):
#   SRC          the tree                   (/usr/share)
#   VORLANE_CLI  the tool to time           (build/bin/vorlane-cli)
#   WORK_DIR     where the images go        (a new folder under /tmp; needs
#                room for two images of the tree)
set -euo pipefail

SRC=${SRC:-/usr/share}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI=${VORLANE_CLI:-$ROOT/build/bin/vorlane-cli}
for tool in "$CLI" genisoimage; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool" >&2; exit 2; }
done
WORK=${WORK_DIR:-$(mktemp -d /tmp/vorlane-bench-linked-XXXXXX)}
mkdir -p "$WORK"
trap 'rm -f "$WORK/ours.iso" "$WORK/geniso.iso" "$WORK/err.txt"; [ -n "${WORK_DIR:-}" ] || rmdir "$WORK"' EXIT

# Warm the page cache so that neither command pays for the first read.
du -s "$SRC" >/dev/null 2>&1 || true
tar -cf - "$SRC" 2>/dev/null | cat >/dev/null || true

# "seconds bytes" of one run; status 3 (items left out, named on stderr) counts as done.
run() {
    local out=$1 t0 t1 rc=0
    shift
    t0=$(date +%s%N)
    "$@" >/dev/null 2>"$WORK/err.txt" || rc=$?
    t1=$(date +%s%N)
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then
        echo "failed ($rc): $*" >&2
        tail -5 "$WORK/err.txt" >&2
        exit 1
    fi
    echo "$(awk -v t=$((t1 - t0)) 'BEGIN { printf "%.2f", t / 1e9 }') $(stat -c %s "$out")"
}

ours=$(run "$WORK/ours.iso" "$CLI" mkiso -o "$WORK/ours.iso" "$SRC")
left=$(grep -c . "$WORK/err.txt" || true)
geniso=$(run "$WORK/geniso.iso" genisoimage -quiet -J -joliet-long -f -o "$WORK/geniso.iso" "$SRC")
echo "tree: $SRC ($(find "$SRC" -type f | wc -l) files, $(find -L "$SRC" -type f 2>/dev/null | wc -l) reached through links)"
printf '  %-24s %8s s  %14s bytes   (%s warning/log lines)\n' "vorlane-cli mkiso" $ours "$left"
printf '  %-24s %8s s  %14s bytes\n' "genisoimage -J -f" $geniso
