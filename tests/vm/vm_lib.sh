# Shared by the virtual-machine test and benchmark: a small Linux guest
# (Debian's kernel, a busybox initramfs made here) that runs vorlane-cli
# against the kernel's sr/sg drivers. Source it; the caller sets WORK (a
# scratch folder) and CLI (the vorlane-cli binary).

# The installed linux-image package's kernel: a version with both a kernel
# image in /boot and its modules (not the running kernel's).
vm_kernel_version() {
  local v
  for k in $(ls /boot/vmlinuz-* 2>/dev/null | sort -V -r); do
    v=${k#/boot/vmlinuz-}
    if [ -f "/lib/modules/$v/modules.dep" ]; then echo "$v"; return 0; fi
  done
  return 1
}

# What the guest needs: busybox, kernel, qemu. Prints why not on stdout.
vm_missing() {
  [ -x /bin/busybox ] && file -L /bin/busybox | grep -q 'statically linked' || { echo "busybox-static"; return; }
  vm_kernel_version >/dev/null || { echo "linux-image-amd64"; return; }
  command -v qemu-system-x86_64 >/dev/null || { echo "qemu-system-x86"; return; }
  command -v cpio >/dev/null || { echo "cpio"; return; }
  return 0
}

# Appends a module and then what it needs, depth first, to the load order.
_vm_add_module() {
  local ver=$1 name=$2 path deps d
  grep -qE "/${name}\.ko(\.[a-z]+)?\$" "/lib/modules/$ver/modules.builtin" 2>/dev/null && return 0
  path=$(grep -E "(^|/)${name}\.ko(\.[a-z]+)?:" "/lib/modules/$ver/modules.dep" | head -1)
  [ -n "$path" ] || { echo "module $name not found for $ver" >&2; return 1; }
  deps=${path#*:}
  path=${path%%:*}
  for d in $deps; do
    d=$(basename "$d"); d=${d%%.ko*}
    _vm_add_module "$ver" "$d" || return 1
  done
  grep -qx "$path" "$WORK/modules.order" 2>/dev/null || echo "$path" >>"$WORK/modules.order"
}

# Builds $WORK/initramfs.cpio.gz: busybox, the modules for an IDE CD-ROM and
# a virtio-scsi pass-through drive and those named in VM_EXTRA_MODULES (with
# their dependencies, decompressed),
# vorlane-cli with the shared libraries ldd names, extra files from
# $WORK/payload, and an init that runs $WORK/payload/commands.sh, printing
# its output on the serial console, then powers off.
vm_build_initramfs() {
  local ver root m f lib
  ver=$(vm_kernel_version) || return 1
  root=$WORK/root
  rm -rf "$root" "$WORK/modules.order"
  mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules} "$root/opt/vorlane"
  cp /bin/busybox "$root/bin/busybox"
  for m in ata_piix sr_mod sg virtio_pci virtio_scsi ${VM_EXTRA_MODULES:-}; do
    _vm_add_module "$ver" "$m" || return 1
  done
  : >"$root/modules.list"
  while read -r m; do
    f=$root/lib/modules/$(basename "${m%%.ko*}").ko
    case "$m" in
      *.ko.xz) xz -dc "/lib/modules/$ver/$m" >"$f" ;;
      *.ko.zst) zstd -qdc "/lib/modules/$ver/$m" >"$f" ;;
      *.ko.gz) gzip -dc "/lib/modules/$ver/$m" >"$f" ;;
      *) cp "/lib/modules/$ver/$m" "$f" ;;
    esac
    echo "/lib/modules/$(basename "$f")" >>"$root/modules.list"
  done <"$WORK/modules.order"
  cp "$CLI" "$root/opt/vorlane/vorlane-cli"
  for lib in $(ldd "$CLI" | grep -oE '/[^ ]+'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
  [ -d "$WORK/payload" ] && cp -a "$WORK/payload/." "$root/"
  cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
while read -r m; do insmod "$m" 2>/dev/null; done </modules.list
# The drives appear once the buses are scanned.
for i in $(seq 1 100); do
  n=$(ls /sys/class/block | grep -c '^sr')
  [ "$n" -ge "${VM_DRIVES:-1}" ] && break
  sleep 0.1
done
export LC_ALL=C.UTF-8 PATH=/bin:/opt/vorlane
echo "@@@ GUEST START"
sh /commands.sh 2>&1
echo "@@@ GUEST END"
poweroff -f
INIT
  chmod +x "$root/init"
  (cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$WORK/initramfs.cpio.gz"
}

# Starts tgtd on 127.0.0.1 with its own ports, serving one emulated DVD+R
# writer (a "cd" unit) backed by $WORK/writer.img, blank. Sets TGT_PID and
# TGT_URL; vm_stop_tgt ends it.
vm_start_tgt() {
  : >"$WORK/writer.img"
  TGT_PORT=$(( 20000 + RANDOM % 20000 ))
  TGT_CONTROL=$(( 1000 + RANDOM % 31000 ))
  tgtd -f -C "$TGT_CONTROL" --iscsi "portal=127.0.0.1:$TGT_PORT" >"$WORK/tgtd.log" 2>&1 &
  TGT_PID=$!
  local i
  for i in $(seq 1 100); do
    tgtadm -C "$TGT_CONTROL" --lld iscsi --mode target --op show >/dev/null 2>&1 && break
    sleep 0.05
  done
  tgtadm -C "$TGT_CONTROL" --lld iscsi --mode target --op new --tid 1 \
      --targetname iqn.2026-01.org.vorlane.test:vm &&
    tgtadm -C "$TGT_CONTROL" --lld iscsi --mode logicalunit --op new --tid 1 --lun 1 \
      --device-type cd --backing-store "$WORK/writer.img" &&
    tgtadm -C "$TGT_CONTROL" --lld iscsi --mode target --op bind --tid 1 \
      --initiator-address ALL || return 1
  TGT_URL="iscsi://127.0.0.1:$TGT_PORT/iqn.2026-01.org.vorlane.test:vm/1"
}

vm_stop_tgt() {
  [ -n "${TGT_PID:-}" ] || return 0
  kill -9 "$TGT_PID" 2>/dev/null
  wait "$TGT_PID" 2>/dev/null
  rm -f "/var/run/tgtd/socket.$TGT_CONTROL" "/var/run/tgtd/socket.$TGT_CONTROL.lock" \
        "/run/tgtd/socket.$TGT_CONTROL" "/run/tgtd/socket.$TGT_CONTROL.lock"
  TGT_PID=
}

# Boots the guest with $1 as the IDE CD-ROM's disc and, when TGT_URL is set,
# tgt's writer passed through on a virtio-scsi controller. Limit: $2 seconds.
# Further arguments REV=FILE (up to three) add IDE CD-ROM drives holding
# FILE, told apart by REV, their inquiry data's revision (4 characters, no
# '=' or ','; the first drive's is QEMU's version).
# The init waits for every drive. The console goes to $WORK/console.log.
vm_boot() {
  local disc=$1 limit=${2:-240} ver
  shift $(($# < 2 ? $# : 2))
  ver=$(vm_kernel_version)
  local drives=1 slots=("ide.1 unit=1" "ide.0 unit=0" "ide.0 unit=1") more slot
  local args=(-accel tcg -m 512M -nographic -no-reboot -nodefaults -serial stdio
              -kernel "/boot/vmlinuz-$ver" -initrd "$WORK/initramfs.cpio.gz"
              -drive "file=$disc,if=none,id=reader,media=cdrom,format=raw,readonly=on"
              -device ide-cd,drive=reader,bus=ide.1,unit=0)
  for more in "$@"; do
    [ "$drives" -le 3 ] || { echo "vm_boot: too many drives" >&2; return 1; }
    slot=${slots[drives - 1]}
    args+=(-drive "file=${more#*=},if=none,id=disc$drives,media=cdrom,format=raw,readonly=on"
           -device "ide-cd,drive=disc$drives,bus=${slot% *},${slot#* },ver=${more%%=*}")
    drives=$((drives + 1))
  done
  if [ -n "${TGT_URL:-}" ]; then
    args+=(-device virtio-scsi-pci,id=scsi
           -drive "file=$TGT_URL,if=none,id=writer,format=raw,cache=none"
           -device scsi-generic,drive=writer,bus=scsi.0)
    drives=$((drives + 1))
  fi
  # Unknown name=value words of the kernel command line reach init's environment.
  args+=(-append "console=ttyS0 quiet loglevel=1 panic=-1 VM_DRIVES=$drives")
  timeout "$limit" qemu-system-x86_64 "${args[@]}" </dev/null >"$WORK/console.log" 2>&1
}

# The text a guest command printed between "@@@ BEGIN name" and "@@@ END name".
vm_section() {
  tr -d '\r' <"$WORK/console.log" |
    awk -v n="$1" '$0 == "@@@ BEGIN " n {on=1; next} $0 ~ "^@@@ END " n "( |$)" {on=0} on'
}

# The exit status the guest recorded for a command ("@@@ END name rc=N").
vm_status() {
  tr -d '\r' <"$WORK/console.log" | sed -n "s/^@@@ END $1 rc=\\([0-9]*\\)\$/\\1/p" | head -1
}
