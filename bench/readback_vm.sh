#!/usr/bin/env bash
# Read-back throughput through a real kernel: in the virtual machine of the
# kernel test (tests/vm), `vorlane-cli verify` and `dump` read a disc in
# QEMU's IDE CD-ROM through SG_IO, and `dd` reads the same disc through the
# kernel's block layer (page cache dropped first). Prints each one's time and
# MB/s and the ratio of each to dd (the goal is 0.9 or more). TCG emulates
# every command, so the absolute figures are the emulator's, not a drive's;
# the ratios compare the two ways of reading.
#
# Settings (environment):
#   DISC_MB    size of the disc's data in MB of 10^6 bytes   (64)
#   RUNS       rounds of the three readers in one boot        (3)
#   BUILD_DIR  build folder holding bin/vorlane-cli           (build)
set -euo pipefail
DISC_MB=${DISC_MB:-64}
RUNS=${RUNS:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CLI=$(readlink -f "${BUILD_DIR:-$ROOT/build}/bin/vorlane-cli")
WORK=$(mktemp -d /tmp/vorlane-vm-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. "$ROOT/tests/vm/vm_lib.sh"
missing=$(vm_missing)
[ -z "$missing" ] || { echo "needs $missing"; exit 1; }

mkdir -p "$WORK/payload" "$WORK/tree"
head -c $((DISC_MB * 1000000)) /dev/urandom >"$WORK/tree/data.bin"
genisoimage -quiet -no-pad -o "$WORK/disc.iso" "$WORK/tree"
cat >"$WORK/payload/commands.sh" <<GUEST
now() { cut -d' ' -f1 /proc/uptime; }
timed() {
  name=\$1; shift
  sync; echo 3 >/proc/sys/vm/drop_caches
  t0=\$(now); "\$@" >/dev/null 2>/tmp/err; rc=\$?; t1=\$(now)
  echo "@@@ TIME \$name \$t0 \$t1 rc=\$rc"
  [ \$rc = 0 ] || cat /tmp/err
}
q=/sys/block/sr0/queue
echo "@@@ LIMITS max_sectors_kb=\$(cat \$q/max_sectors_kb) max_hw_sectors_kb=\$(cat \$q/max_hw_sectors_kb) max_segments=\$(cat \$q/max_segments) read_ahead_kb=\$(cat \$q/read_ahead_kb)"
for i in \$(seq 1 $RUNS); do
  timed dd dd if=/dev/sr0 of=/dev/null bs=65536
  timed info vorlane-cli info --drive 0
  timed verify vorlane-cli verify --drive 0
  timed dump vorlane-cli dump --drive 0 /dev/null
done
GUEST
vm_build_initramfs
TGT_URL=
vm_boot "$WORK/disc.iso" 1800
bytes=$(stat -c %s "$WORK/disc.iso")
tr -d '\r' <"$WORK/console.log" | awk -v bytes="$bytes" '
  $1 == "@@@" && $2 == "LIMITS" { $1 = ""; $2 = ""; print "guest sr0:" $0 }
  $1 == "@@@" && $2 == "TIME" {
    t = $5 - $4; if ($6 != "rc=0") failed[$3] = 1
    n[$3]++; v[$3, n[$3]] = t
  }
  function median(k,   i, j, a, m, x) {
    m = n[k]; for (i = 1; i <= m; i++) a[i] = v[k, i]
    for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x }
    return a[int((m + 1) / 2)]
  }
  END {
    if (!n["dd"]) { print "no figures: see the console"; exit 1 }
    d = median("dd")
    printf "disc: %.1f MB, %d runs, median times\n", bytes / 1e6, n["dd"]
    printf "%-8s %8.2f s %8.2f MB/s\n", "dd", d, bytes / 1e6 / d
    if (n["info"]) printf "%-8s %8.2f s   (start-up: drive scan, selection, disc queries)\n", "info", median("info")
    split("verify dump", names, " ")
    for (i = 1; i <= 2; i++) {
      k = names[i]; if (!n[k]) continue; t = median(k)
      printf "%-8s %8.2f s %8.2f MB/s   ratio to dd %.2f%s\n", k, t, bytes / 1e6 / t, d / t,
             (k in failed) ? "  (failed runs)" : ""
    }
  }'
