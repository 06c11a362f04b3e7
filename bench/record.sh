#!/usr/bin/env bash
# Recording benchmark on the virtual recorder.
#  1. A 700 MB project recorded onto a blank CD-R at time scale 0 (the drive
#     itself takes no time), side by side with writing the same project to an
#     image file: both times and their ratio, i.e. the cost of the disc path
#     (SCSI commands through the plug-in, the drive's sector store) over the
#     plain image writer. The runs take turns; the median is printed.
#  2. A recording at 52x requested (the drive offers up to 48x on CD-R) in
#     real time (speed scale 1): the drive buffer's lowest fill level while
#     data arrived and the number of underruns, as the recorder reports them.
#
# Settings (environment):
#   PROJECT_MB  size of the project of part 1 in MB of 10^6 bytes   (700)
#   LIVE_MB     size of the real-time recording of part 2            (100)
#   RUNS        counted runs of part 1                               (3)
#   BUILD_DIR   build folder holding bin/vorlane-cli and friends     (build)
#   WORK_DIR    where the project, image and drive go   (a new folder under /tmp)
#   VORLANE_WAIT_SCALE  scale of the engine's fixed protocol waits (0.01). The
#               recording sequence sleeps a few whole steps while it waits for
#               the drive (about 7 s per recording at scale 1); they are no
#               data-path cost and would hide it, so they are shortened here.
set -euo pipefail

PROJECT_MB=${PROJECT_MB:-700}
LIVE_MB=${LIVE_MB:-100}
RUNS=${RUNS:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${BUILD_DIR:-$ROOT/build}/bin
CLI=$BIN/vorlane-cli
VDRIVE=$BIN/vorlane-vdrive
for tool in "$CLI" "$VDRIVE"; do
    [ -x "$tool" ] || { echo "missing: $tool" >&2; exit 2; }
done

WORK=${WORK_DIR:-$(mktemp -d /tmp/vorlane-record-XXXXXX)}
mkdir -p "$WORK"
trap 'rm -rf "$WORK/project" "$WORK/live" "$WORK/out.iso" "$WORK/drive" "$WORK/err.txt"' EXIT

export VORLANE_VDRIVE_DIR=$WORK/drive
export VORLANE_WAIT_SCALE=${VORLANE_WAIT_SCALE:-0.01}

# A project of seven files of equal size plus a few small ones.
make_tree() {  # dir total-MB
    local dir=$1 total=$2 i
    mkdir -p "$dir/small"
    for i in $(seq 1 7); do
        head -c $((total * 1000000 / 7)) /dev/urandom >"$dir/big$i.bin"
    done
    for i in $(seq 1 200); do
        head -c $((i * 97)) /dev/urandom >"$dir/small/файл $i.dat"
    done
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

echo "Project: ${PROJECT_MB} MB in $WORK, engine wait scale $VORLANE_WAIT_SCALE"
make_tree "$WORK/project" "$PROJECT_MB"
cat "$WORK"/project/*.bin >/dev/null  # warm the page cache for both commands

image_times=()
disc_times=()
for run in $(seq 1 "$RUNS"); do
    t0=$(now)
    "$CLI" mkiso -o "$WORK/out.iso" "$WORK"/project/* >/dev/null 2>"$WORK/err.txt" || {
        cat "$WORK/err.txt" >&2
        exit 1
    }
    t1=$(now)
    image_times+=("$(echo "$t1 - $t0" | bc -l)")
    rm -f "$WORK/out.iso"

    rm -rf "$WORK/drive"
    VORLANE_VDRIVE_SPEED_SCALE=0 "$VDRIVE" insert cd-r >/dev/null
    t0=$(now)
    VORLANE_VDRIVE_SPEED_SCALE=0 "$CLI" burn "$WORK"/project/* >/dev/null 2>"$WORK/err.txt" || {
        cat "$WORK/err.txt" >&2
        exit 1
    }
    t1=$(now)
    disc_times+=("$(echo "$t1 - $t0" | bc -l)")
    echo "run $run: image file ${image_times[-1]} s, virtual CD-R ${disc_times[-1]} s"
done
image=$(printf '%s\n' "${image_times[@]}" | median)
disc=$(printf '%s\n' "${disc_times[@]}" | median)
printf 'Median: image file %.2f s (%.0f MB/s), virtual CD-R at time scale 0 %.2f s (%.0f MB/s), ratio disc/image %.2f\n' \
    "$image" "$(echo "$PROJECT_MB / $image" | bc -l)" "$disc" "$(echo "$PROJECT_MB / $disc" | bc -l)" \
    "$(echo "$disc / $image" | bc -l)"
rm -rf "$WORK/project" "$WORK/drive"

echo
echo "Real-time recording: ${LIVE_MB} MB, 52x requested, speed scale 1"
make_tree "$WORK/live" "$LIVE_MB"
"$VDRIVE" insert cd-r >/dev/null
t0=$(now)
VORLANE_VDRIVE_SPEED_SCALE=1 "$CLI" burn --speed 52 "$WORK"/live/* >/dev/null 2>"$WORK/err.txt" || {
    cat "$WORK/err.txt" >&2
    exit 1
}
t1=$(now)
grep -h "Запись диска" "$WORK/err.txt" | head -1
VORLANE_VDRIVE_SPEED_SCALE=1 "$VDRIVE" status | grep -E "^Буфер"
printf 'Recording time %.1f s (%.0f kB/s)\n' "$(echo "$t1 - $t0" | bc -l)" \
    "$(echo "$LIVE_MB * 1000 / ($t1 - $t0)" | bc -l)"
