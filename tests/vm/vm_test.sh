#!/usr/bin/env bash
# Reading and recording through a real kernel: a Linux guest (Debian's
# kernel, busybox) runs vorlane-cli against /dev/sr* through the sr/sg
# drivers: QEMU's IDE CD-ROM holding an ISO image (a reader that answers no
# READ TRACK INFORMATION) and tgt's DVD+R writer passed through by QEMU's
# iSCSI driver. The host compares what the guest read and copied with the
# sources, and reads tgt's backing file with isoinfo and xorriso.
# A CD-R and a DVD-R whose recording was killed on the virtual recorder and
# then repaired are attached as two more IDE CD-ROMs: the kernel mounts them
# and the files whose data was written read back equal to the sources.
# Usage: vm_test.sh VORLANE_CLI VORLANE_VDRIVE. Exit 77: cannot run here (skipped).
set -uo pipefail
CLI=$(readlink -f "$1")
VDRIVE=$(readlink -f "$2")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/vorlane-vm.XXXXXX)
trap 'vm_stop_tgt; rm -rf "$WORK"' EXIT
. "$HERE/vm_lib.sh"

missing=$(vm_missing)
if [ -n "$missing" ]; then echo "SKIP: $missing is not installed"; exit 77; fi
have_tgt=1
if ! command -v tgtd >/dev/null || [ "$(id -u)" != 0 ] ||
   [ ! -e /usr/lib/x86_64-linux-gnu/qemu/block-iscsi.so ]; then
  have_tgt=0
  echo "NOTE: no tgtd, root or qemu-block-extra: the writer is left out"
fi

. "$HERE/../checklist.sh"
host_digest() { (cd "$1" && find . -type f | sort | while read -r f; do md5sum "$f"; done); }

# The source tree: nested folders, Cyrillic and long names, an empty file,
# a file of several blocks.
SRC=$WORK/payload/src
mkdir -p "$SRC/Документы/Вложенная папка" "$SRC/data"
printf 'Привет, мир\n' >"$SRC/Документы/письмо.txt"
printf 'вложенный\n' >"$SRC/Документы/Вложенная папка/файл с длинным именем номер один.txt"
: >"$SRC/data/empty.dat"
head -c 700000 /dev/urandom >"$SRC/data/big.bin"
printf 'readme\n' >"$SRC/readme.txt"
cp "$HERE/guest_commands.sh" "$WORK/payload/commands.sh"
genisoimage -quiet -no-pad -input-charset utf-8 -J -R -V READER -o "$WORK/reader.iso" "$SRC" ||
  { echo "FAIL: genisoimage"; exit 1; }
expected=$(host_digest "$SRC")

# Interrupted and repaired write-once discs, recorded on the host's virtual
# recorder: killed while the drive writes sector 2000, inside zbig.bin and
# after a.txt and small.bin.
CUT=$WORK/cut
mkdir -p "$CUT"
printf 'первый файл\n' >"$CUT/a.txt"
head -c 300000 /dev/urandom >"$CUT/small.bin"
head -c $((8 << 20)) /dev/urandom >"$CUT/zbig.bin"
cut_expected=$(cd "$CUT" && md5sum a.txt small.bin)
repaired_disc() {  # repaired_disc MEDIUM IMAGE
  (
    export VORLANE_VDRIVE_DIR=$WORK/vdrive-$1 VORLANE_VDRIVE_SPEED_SCALE=0 VORLANE_WAIT_SCALE=0.01
    "$VDRIVE" insert "$1" >/dev/null && "$VDRIVE" fault stall-write 2000 >/dev/null || exit 1
    "$CLI" burn "$CUT/a.txt" "$CUT/small.bin" "$CUT/zbig.bin" </dev/null >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 300); do
      grep -q "(запись остановлена)" <<<"$("$VDRIVE" status)" && break
      sleep 0.1
    done
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    "$VDRIVE" fault clear >/dev/null &&
      grep -q "открыта" <<<"$("$VDRIVE" status)" &&
      "$CLI" repair >"$WORK/repair-$1.log" 2>&1 &&
      grep -qx "  /zbig.bin" "$WORK/repair-$1.log" &&
      "$VDRIVE" export "$2" >/dev/null
  )
}
repaired=()
for medium in cd-r dvd-r; do
  if repaired_disc "$medium" "$WORK/repaired-$medium.img"; then
    # The guest tells the drives apart by their revision: CD-R, DVDR.
    repaired+=("$([ "$medium" = cd-r ] && echo CD-R || echo DVDR)=$WORK/repaired-$medium.img")
  else
    echo "FAIL: interrupting and repairing a $medium on the virtual recorder"
    cat "$WORK/repair-$medium.log" 2>/dev/null
    failures=$((failures + 1))
  fi
done

VM_EXTRA_MODULES=isofs vm_build_initramfs || { echo "FAIL: initramfs"; exit 1; }
if [ "$have_tgt" = 1 ]; then
  vm_start_tgt || { echo "FAIL: tgtd"; cat "$WORK/tgtd.log"; exit 1; }
fi
start=$(date +%s)
vm_boot "$WORK/reader.iso" 280 "${repaired[@]}"
echo "guest ran $(( $(date +%s) - start )) s"
if ! grep -q '@@@ GUEST END' "$WORK/console.log"; then
  echo "FAIL: the guest did not finish"; tail -50 "$WORK/console.log"; exit 1
fi
grep '^@@@ DRIVES' "$WORK/console.log"

devices=$(vm_section devices)
check "devices lists the reader" contains "$devices" "QEMU"
check "the reader reads CD-R and DVD-ROM (current mode values)" \
  grep -qE 'Чтение: +CD-R, CD-RW.*DVD-ROM' <<<"$devices"

info=$(vm_section r-info)
iso_kb=$(( $(stat -c %s "$WORK/reader.iso") / 1024 ))
check "reader info: pressed disc" contains "$info" "Диск: CD-ROM"
check "reader info: capacity is the disc's size" contains "$info" "Емкость: $iso_kb"
check "reader info: nothing free" contains "$info" "Свободно: 0 байт"
check "reader sessions" contains "$(vm_section r-sessions)" "Сессия 001 - "
check "reader sessions: size known" lacks "$(vm_section r-sessions)" "????"
check "reader ls -R" contains "$(vm_section r-ls)" "Документы/Вложенная папка/файл с длинным именем номер один.txt"
check "reader extract status" [ "$(vm_status r-extract)" = 0 ]
check "reader extract is the source tree" [ "$(vm_section r-digest)" = "$expected" ]
check "reader verify" contains "$(vm_section r-verify)" "Проверка успешно завершена."
check "reader dump status" [ "$(vm_status r-dump)" = 0 ]
check "reader dump is the disc byte for byte" \
  [ "$(vm_section r-dump-md5 | cut -d' ' -f1)" = "$(md5sum <"$WORK/reader.iso" | cut -d' ' -f1)" ]

for tag in CD-R DVDR; do
  medium=${tag/DVDR/DVD-R}
  check "repaired $medium: the kernel mounts it" [ "$(vm_status "mount-$tag")" = 0 ]
  check "repaired $medium: the written files read back equal" \
    [ "$(vm_section "files-$tag" | sed "s| /mnt/$tag/| |")" = "$cut_expected" ]
  check "repaired $medium: ls ends in exit 3" [ "$(vm_status "ls-$tag")" = 3 ]
  check "repaired $medium: ls names the cut file incomplete" \
    contains "$(vm_section "ls-$tag")" "  /zbig.bin"
  check "repaired $medium: verify fails" [ "$(vm_status "verify-$tag")" = 1 ]
  check "repaired $medium: verify says the recording was cut short" \
    contains "$(vm_section "verify-$tag")" "была прервана"
  check "repaired $medium: extract says it left the cut file out (exit 3)" [ "$(vm_status "extract-$tag")" = 3 ]
  check "repaired $medium: extract through the kernel copies the written files" \
    [ "$(vm_section "digest-$tag")" = "$(sed 's|  |  ./|' <<<"$cut_expected")" ]
done

if [ "$have_tgt" = 1 ]; then
  check "devices lists the writer with DVD+R" grep -qE 'Запись: +.*DVD\+R' <<<"$devices"
  check "blank writer: no session in info" lacks "$(vm_section w-blank-info)" "Сессия"
  check "blank writer: sessions finds none" contains "$(vm_section w-blank-sessions)" "Нет данных о сессиях на диске."
  check "writer info: DVD+R profile name" contains "$(vm_section w-blank-info)" "(DVD+R)"
  check "writer burn" [ "$(vm_status w-burn)" = 0 ]
  check "writer verify" contains "$(vm_section w-verify)" "Проверка успешно завершена."
  check "writer extract is the source tree" [ "$(vm_section w-digest)" = "$expected" ]
  check "writer dump status" [ "$(vm_status w-dump)" = 0 ]
  # The recorded volume, as tgt stored it, read by the peers.
  vol=$(isoinfo -d -i "$WORK/writer.img" 2>/dev/null | sed -n 's/^Volume size is: //p')
  check "isoinfo reads the recorded volume" [ -n "$vol" ]
  # A copy takes the whole recorded track, which may be longer than the volume.
  dump_size=$(vm_section w-dump-size)
  check "writer dump size known" grep -qxE '[0-9]+' <<<"$dump_size"
  if [ -n "$vol" ] && [ -n "$dump_size" ]; then
    check "writer dump holds the recorded volume" [ "$dump_size" -ge $((vol * 2048)) ]
    check "writer dump is the recorded track" \
      [ "$(vm_section w-dump-md5 | cut -d' ' -f1)" = \
        "$(head -c "$dump_size" "$WORK/writer.img" | md5sum | cut -d' ' -f1)" ]
  fi
  check "isoinfo lists the Joliet tree" \
    grep -qE "^/data/big.bin(;1)?$" <<<"$(isoinfo -i "$WORK/writer.img" -J -f 2>/dev/null)"
  rm -rf "$WORK/xo"
  xorriso -indev "$WORK/writer.img" -osirrox on -extract / "$WORK/xo" >/dev/null 2>&1
  check "xorriso extracts the source tree" [ "$(host_digest "$WORK/xo")" = "$expected" ]
fi

if [ "$failures" != 0 ]; then
  echo "--- guest console ---"
  tr -d '\r' <"$WORK/console.log" | tail -150
  exit 1
fi
exit 0
