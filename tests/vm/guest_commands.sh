# Run inside the guest (busybox sh): every read-side command on the IDE
# CD-ROM reader, the kernel's own reading of the repaired write-once discs,
# then recording and reading back on tgt's passed-through DVD+R writer.
# Each result is framed for the host by "@@@ BEGIN/END name".
run() {
  name=$1
  shift
  echo "@@@ BEGIN $name"
  "$@"
  rc=$?
  echo "@@@ END $name rc=$rc"
}
digest() {
  (cd "$1" && find . -type f | sort | while read -r f; do md5sum "$f"; done)
}
# The block device of the IDE CD-ROM whose inquiry data's revision is $1.
rev_device() {
  for d in /sys/class/block/sr*; do
    read -r m <"$d/device/rev" 2>/dev/null || continue
    [ "$m" = "$1" ] && basename "$d" && return 0
  done
  return 1
}
drive_index() {
  vorlane-cli devices 2>/dev/null | sed -n "s/^\[\([0-9]*\)\] .*$1.*/\1/p" | head -1
}

run devices vorlane-cli devices
R=$(drive_index "QEMU DVD-ROM 2.5+")
W=$(drive_index VIRTUAL)
echo "@@@ DRIVES reader=$R writer=$W"

run r-info vorlane-cli info --drive "$R"
run r-sessions vorlane-cli sessions --drive "$R"
run r-ls vorlane-cli ls -R --drive "$R"
run r-extract vorlane-cli extract --drive "$R" /tmp/rx
run r-digest digest /tmp/rx
run r-verify vorlane-cli verify --drive "$R"
run r-dump vorlane-cli dump --drive "$R" /tmp/r.iso
run r-dump-md5 md5sum /tmp/r.iso
rm -rf /tmp/rx /tmp/r.iso

for medium in CD-R DVDR; do
  dev=$(rev_device "$medium") || continue
  mkdir -p "/mnt/$medium"
  run "mount-$medium" mount -t iso9660 -o ro "/dev/$dev" "/mnt/$medium"
  run "files-$medium" md5sum "/mnt/$medium/a.txt" "/mnt/$medium/small.bin"
  i=$(drive_index "QEMU DVD-ROM $medium")
  run "ls-$medium" vorlane-cli ls --drive "$i"
  run "verify-$medium" vorlane-cli verify --drive "$i"
  run "extract-$medium" vorlane-cli extract --drive "$i" "/tmp/x-$medium"
  run "digest-$medium" digest "/tmp/x-$medium"
  umount "/mnt/$medium"
  rm -rf "/tmp/x-$medium"
done

if [ -n "$W" ]; then
  run w-blank-info vorlane-cli info --drive "$W"
  run w-blank-sessions vorlane-cli sessions --drive "$W"
  run w-burn vorlane-cli burn --drive "$W" -V VMBURN /src/*
  run w-verify vorlane-cli verify --drive "$W"
  run w-sessions vorlane-cli sessions --drive "$W"
  run w-extract vorlane-cli extract --drive "$W" /tmp/wx
  run w-digest digest /tmp/wx
  run w-dump vorlane-cli dump --drive "$W" /tmp/w.iso
  run w-dump-md5 md5sum /tmp/w.iso
  run w-dump-size stat -c %s /tmp/w.iso
fi
