#!/usr/bin/env bash
# Reading and recording through a real kernel: a Linux guest (Debian's
# kernel, busybox) runs vorlane-cli against /dev/sr* through the sr/sg
# drivers: QEMU's IDE CD-ROM holding an ISO image (a reader that answers no
# READ TRACK INFORMATION) and tgt's DVD+R writer passed through by QEMU's
# iSCSI driver. The host compares what the guest read and copied with the
# sources, and reads tgt's backing file with isoinfo and xorriso.
# Usage: vm_test.sh VORLANE_CLI. Exit 77: cannot run here (skipped).
set -uo pipefail
CLI=$(readlink -f "$1")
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

vm_build_initramfs || { echo "FAIL: initramfs"; exit 1; }
if [ "$have_tgt" = 1 ]; then
  vm_start_tgt || { echo "FAIL: tgtd"; cat "$WORK/tgtd.log"; exit 1; }
fi
start=$(date +%s)
vm_boot "$WORK/reader.iso" 280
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
  if [ -n "$vol" ]; then
    # The dump holds the whole recorded track, which may run past the volume
    # (DVD+R pads its track); the log then names the track's size.
    track=$(vm_section w-dump | sed -n 's/.*дорожкой (\([0-9]*\) секторов).*/\1/p')
    check "writer dump: the track holds the volume" [ "${track:-$vol}" -ge "$vol" ]
    check "writer dump is the recorded track" \
      [ "$(vm_section w-dump-md5 | cut -d' ' -f1)" = \
        "$(head -c $((${track:-$vol} * 2048)) "$WORK/writer.img" | md5sum | cut -d' ' -f1)" ]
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
