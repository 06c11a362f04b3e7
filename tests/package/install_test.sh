#!/usr/bin/env bash
# cmake --install into a scratch prefix, then the prefix moved elsewhere: the
# programs and plug-ins lie where a desktop expects them, no installed file
# points into the build tree, and vorlane-cli finds the virtual recorder from
# its own folder, never from the working folder.
# Usage: install_test.sh BUILD_DIR. Exit 77: skipped.
set -uo pipefail
BUILD=$(cd "$1" && pwd)
. "$(dirname "$0")/package_lib.sh"
WORK=$(mktemp -d /tmp/vorlane-install.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

if ! cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log" 2>&1; then
  echo "FAIL: cmake --install"; cat "$WORK/install.log"; exit 1
fi
mv "$WORK/prefix" "$WORK/moved"
P=$WORK/moved
for f in bin/vorlane-cli bin/vorlane-vdrive lib/vorlane/libwnaspi32.so; do
  check "$f installed" test -f "$P/$f"
done
if [ -f "$BUILD/bin/libvorlane-iscsi.so" ]; then
  check "iSCSI plug-in installed" test -f "$P/lib/vorlane/libvorlane-iscsi.so"
fi
if [ -f "$BUILD/bin/vorlane" ]; then
  ID=org.vorlane.Vorlane
  for f in bin/vorlane share/applications/$ID.desktop share/applications/$ID.BurnImage.desktop \
           share/metainfo/$ID.metainfo.xml share/mime/packages/$ID.xml \
           share/icons/hicolor/scalable/apps/$ID.svg share/icons/hicolor/48x48/apps/$ID.png; do
    check "$f installed" test -f "$P/$f"
  done
fi
paths=$(find "$P" -type f -exec readelf -d {} + 2>/dev/null | grep -E 'R(UN)?PATH' || true)
check "no installed file has a search path into the build tree" lacks "$paths" "$BUILD"

# A working folder holding a copy of the plug-in, which must not be used.
mkdir -p "$WORK/cwd"
export VORLANE_VDRIVE_DIR=$WORK/drive VORLANE_VDRIVE_SPEED_SCALE=0 VORLANE_WAIT_SCALE=0.01
"$P/bin/vorlane-vdrive" insert cd-r >/dev/null
cd "$WORK/cwd"
out=$("$P/bin/vorlane-cli" devices 2>&1)
check "the installed plug-in is found from bin/" contains "$out" "VIRTUAL RECORDER"
mv "$P/lib/vorlane/libwnaspi32.so" "$WORK/cwd/"
out=$("$P/bin/vorlane-cli" devices 2>&1)
check "a plug-in in the working folder is not loaded" lacks "$out" "VIRTUAL RECORDER"
finish
