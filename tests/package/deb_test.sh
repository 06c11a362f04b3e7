#!/usr/bin/env bash
# The Debian package on a fresh Debian 12: cpack builds it, a clean root made
# by debootstrap installs it with dpkg -i and apt-get -f install (Debian's
# packages for its dependencies), and an ordinary user runs the installed
# programs there: the virtual recorder plug-in is found in /usr/lib/vorlane,
# a disc is recorded and listed, an image is written and read by isoinfo.
# The debootstrap root and the downloaded packages are kept under
# BUILD_DIR/package-root-cache, so only the first run fetches the base system.
# Usage: deb_test.sh BUILD_DIR. Exit 77: cannot run here (skipped).
# VORLANE_DEBIAN_MIRROR overrides the mirror taken from apt's sources.
set -uo pipefail
BUILD=$(cd "$1" && pwd)
. "$(dirname "$0")/package_lib.sh"
for tool in cpack debootstrap chroot dpkg-deb dpkg-shlibdeps isoinfo; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ "$(id -u)" = 0 ] || { echo "SKIP: a chroot needs root"; exit 77; }

CACHE=$BUILD/package-root-cache
BASE=$CACHE/bookworm-minbase.tar.gz
WORK=$(mktemp -d /tmp/vorlane-deb.XXXXXX)
ROOT=$WORK/root
cleanup() {
  if mountpoint -q "$ROOT/proc"; then umount "$ROOT/proc"; fi
  # Never remove through a mount that is still there.
  if mountpoint -q "$ROOT/proc"; then echo "NOTE: $ROOT/proc stays mounted"; return; fi
  rm -rf --one-file-system "$WORK"
}
trap cleanup EXIT

debian_mirror() {
  if [ -n "${VORLANE_DEBIAN_MIRROR:-}" ]; then echo "$VORLANE_DEBIAN_MIRROR"; return; fi
  local m
  m=$(grep -h '^URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null | tr ' ' '\n' |
      grep '^http' | grep -v security | head -1)
  [ -z "$m" ] && m=$(grep -h '^deb ' /etc/apt/sources.list 2>/dev/null | tr ' ' '\n' |
                     grep '^http' | grep -v security | head -1)
  echo "${m:-http://deb.debian.org/debian}"
}

# 1. The package.
if ! cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/deb" >"$WORK/cpack.log" 2>&1; then
  echo "FAIL: cpack"; cat "$WORK/cpack.log"; exit 1
fi
DEB=$(ls "$WORK"/deb/vorlane_*.deb)
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
check "dependencies are Debian packages" contains "$depends" "libfmt9"
if [ -f "$BUILD/bin/libvorlane-iscsi.so" ]; then
  check "the iSCSI plug-in's library is a dependency" contains "$depends" "libiscsi7"
fi
has_window=0
contents=$(dpkg-deb -c "$DEB")
grep -q '\./usr/bin/vorlane$' <<<"$contents" && has_window=1

# 2. A clean Debian 12 root, from the cache when there is one.
mkdir -p "$CACHE/archives"
if [ ! -s "$BASE" ]; then
  mirror=$(debian_mirror)
  echo "debootstrap from $mirror (cached for later runs)"
  if ! debootstrap --variant=minbase bookworm "$WORK/base" "$mirror" >"$WORK/debootstrap.log" 2>&1; then
    echo "FAIL: debootstrap"; tail -20 "$WORK/debootstrap.log"; exit 1
  fi
  rm -f "$WORK"/base/var/cache/apt/archives/*.deb
  tar -C "$WORK/base" -czf "$BASE.part" . && mv "$BASE.part" "$BASE"
  rm -rf --one-file-system "$WORK/base"
fi
mkdir "$ROOT" && tar -C "$ROOT" -xzf "$BASE" || { echo "FAIL: unpacking the base system"; exit 1; }
cp /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null
cp "$CACHE"/archives/*.deb "$ROOT/var/cache/apt/archives/" 2>/dev/null
cp "$DEB" "$ROOT/tmp/vorlane.deb"
mount -t proc proc "$ROOT/proc" || { echo "FAIL: mounting /proc in the root"; exit 1; }
in_root() { chroot "$ROOT" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }

# 3. Installing as a user does: dpkg -i stops at the missing dependencies,
# apt-get -f install brings them.
in_root dpkg -i /tmp/vorlane.deb >"$WORK/dpkg.log" 2>&1
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
  DEBIAN_FRONTEND=noninteractive apt-get -f install -y -qq' >"$WORK/apt.log" 2>&1
check "apt-get -f install completes the installation" \
  test "$(in_root dpkg-query -W -f='${Status}' vorlane)" = "install ok installed" ||
  { cat "$WORK/dpkg.log"; tail -20 "$WORK/apt.log"; }
cp -n "$ROOT"/var/cache/apt/archives/*.deb "$CACHE/archives/" 2>/dev/null

missing=$(in_root sh -c 'for f in /usr/bin/vorlane* /usr/lib/vorlane/*.so; do ldd "$f"; done' 2>&1 |
          grep 'not found')
check "every installed program and plug-in finds its libraries" test -z "$missing" ||
  echo "$missing"

# 4. An ordinary user in a folder of its own: the disc commands find the
# virtual recorder in /usr/lib/vorlane.
U=$ROOT/tmp/user
mkdir -p "$U/src/Папка"
printf 'пакет\n' >"$U/src/Папка/файл.txt"
head -c 300000 /dev/urandom >"$U/src/data.bin"
chown -R 65534:65534 "$U"
as_user() {
  chroot --userspec=65534:65534 "$ROOT" env -i PATH=/usr/bin:/bin HOME=/tmp/user \
    LC_ALL=C.UTF-8 VORLANE_VDRIVE_DIR=/tmp/user/drive VORLANE_VDRIVE_SPEED_SCALE=0 \
    VORLANE_WAIT_SCALE=0.01 sh -c "cd /tmp/user && $1" 2>&1
}
as_user 'vorlane-vdrive insert cd-r' >/dev/null
out=$(as_user 'vorlane-cli devices')
check "devices lists the installed virtual recorder" contains "$out" "VIRTUAL RECORDER" ||
  echo "$out"
out=$(as_user 'vorlane-cli burn src')
check "burn records on the virtual disc" test $? -eq 0 || echo "$out"
out=$(as_user 'vorlane-cli ls -R')
check "ls lists the recorded files" contains "$out" "файл.txt" || echo "$out"
out=$(as_user 'vorlane-cli mkiso -o out.iso -V PACKAGE src')
check "mkiso writes an image" test -s "$U/out.iso" || echo "$out"
list=$(isoinfo -J -f -i "$U/out.iso" 2>&1)
check "isoinfo reads the image's files" contains "$list" "/data.bin"
if [ -f "$BUILD/bin/libvorlane-iscsi.so" ]; then
  out=$(as_user 'vorlane-cli devices --aspi-library /usr/lib/vorlane/libvorlane-iscsi.so')
  check "the iSCSI plug-in loads" contains "$out" "libvorlane-iscsi.so" || echo "$out"
fi

# 5. The window, when the package holds it: it starts and keeps running.
if [ "$has_window" = 1 ]; then
  as_user 'QT_QPA_PLATFORM=offscreen timeout 5 vorlane' >"$WORK/window.log"
  status=$?
  check "the window starts (still running after 5 s)" test "$status" = 124 ||
    { echo "exit status $status"; cat "$WORK/window.log"; }
else
  echo "NOTE: the package holds no window program"
fi
finish
