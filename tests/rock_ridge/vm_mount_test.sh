#!/usr/bin/env bash
# The Linux kernel's ISO 9660 file system reads our Rock Ridge: an image of
# the edge tree (modes, links of every kind, a hard-link pair, names that
# differ in case, 200-byte names, 12 levels) is mounted in a small virtual
# machine, and what stat and readlink show there must equal the source.
# The relocation folder that holds the deep levels in the ISO 9660 tree is
# not shown in the disc's root.
# Usage: vm_mount_test.sh VORLANE_CLI. Exit 77: cannot run here (skipped).
set -uo pipefail
CLI=$(readlink -f "$1")
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d /tmp/vorlane-rr-vm.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
. "$HERE/../vm/vm_lib.sh"

missing=$(vm_missing)
if [ -n "$missing" ]; then echo "SKIP: $missing is not installed"; exit 77; fi

T=$WORK/src/tree
mkdir -p "$T/sub" "$T/Docs" "$T/docs"
printf '#!/bin/sh\necho hi\n' >"$T/run.sh"; chmod 0755 "$T/run.sh"
printf 'secret\n' >"$T/private.txt"; chmod 0600 "$T/private.txt"
printf 'data\n' >"$T/file.txt"
printf 'inner\n' >"$T/sub/inner.txt"
ln -s file.txt "$T/to-file"
ln -s sub "$T/to-folder"
ln -s ../nowhere/x "$T/dangling"
ln -s /etc/hostname "$T/absolute"
printf 'pair\n' >"$T/hard1"; ln "$T/hard1" "$T/hard2"
printf 'upper\n' >"$T/README"; printf 'lower\n' >"$T/readme"
printf 'a\n' >"$T/Docs/a.txt"; printf 'b\n' >"$T/docs/b.txt"
printf 'long\n' >"$T/$(printf 'n%.0s' $(seq 1 196)).txt"
d=$T; for i in $(seq 1 12); do d=$d/level$i; done
mkdir -p "$d"; printf 'deep\n' >"$d/deep.txt"
touch -h -d '2021-03-04 05:06:07' "$T/file.txt" "$T/to-file"
"$CLI" mkiso -o "$WORK/rr.iso" -V RR "$T" >"$WORK/mkiso.log" 2>&1 ||
  { echo "FAIL: mkiso"; cat "$WORK/mkiso.log"; exit 1; }

# What stat shows: name, mode, links, owner, size (not for folders: the
# file systems count them differently), modification second, link target.
listing='cd "$1" && find . | sort | while read -r f; do
  if [ -d "$f" ] && [ ! -L "$f" ]; then stat -c "%n|%A|%h|%u|%g|-|%Y" "$f";
  else stat -c "%n|%A|%h|%u|%g|%s|%Y" "$f"; fi
  if [ -L "$f" ]; then echo "  -> $(readlink "$f")"; fi
done'
mkdir -p "$WORK/payload"
cat >"$WORK/payload/commands.sh" <<GUEST
mkdir -p /mnt
insmod /lib/modules/isofs.ko 2>/dev/null
mount -t iso9660 -o ro /dev/sr0 /mnt
echo "@@@ BEGIN stat"
sh -c '$listing' - /mnt/tree
echo "@@@ END stat rc=\$?"
echo "@@@ BEGIN root"
ls -a -1 /mnt
echo "@@@ END root rc=\$?"
GUEST
VM_EXTRA_MODULES=isofs vm_build_initramfs || { echo "FAIL: initramfs"; exit 1; }
vm_boot "$WORK/rr.iso" 240
if ! grep -q '@@@ GUEST END' "$WORK/console.log"; then
  echo "FAIL: the guest did not finish"; tail -30 "$WORK/console.log"; exit 1
fi
root=$(vm_section root | tr '\n' ' ')
if [ "$root" != ". .. tree " ]; then
  echo "FAIL: the disc's root shows more than the tree: $root"
  exit 1
fi
echo "ok:   the disc's root shows the tree alone"
guest=$(vm_section stat)
host=$(sh -c "$listing" - "$T")
if [ "$guest" = "$host" ] && [ -n "$host" ]; then
  echo "ok:   the kernel shows the source's names, modes, links, owners and times ($(wc -l <<<"$host") lines)"
  exit 0
fi
echo "FAIL: the kernel's view differs from the source"
diff <(echo "$host") <(echo "$guest")
exit 1
