#!/usr/bin/env bash
# The desktop files as desktop tools read them: the entries pass
# desktop-file-validate, the metainfo appstreamcli, the project type
# registers, the icons have the sizes of their folders, and the names that
# tie the files together agree.
# Usage: metadata_test.sh PACKAGING_DIR PROJECT_VERSION. Exit 77: skipped.
set -uo pipefail
PKG=$(cd "$1" && pwd)
VERSION=$2
. "$(dirname "$0")/package_lib.sh"
for tool in desktop-file-validate appstreamcli update-mime-database; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
WORK=$(mktemp -d /tmp/vorlane-meta.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
ID=org.vorlane.Vorlane

for entry in "$PKG/$ID.desktop" "$PKG/$ID.BurnImage.desktop"; do
  out=$(desktop-file-validate "$entry" 2>&1)
  check "$(basename "$entry") is valid" test -z "$out" || echo "$out"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  check "$(basename "$entry") names the icon" test -f "$PKG/icons/$icon.svg"
done
# The type this system gives an .iso file (the highest-weighted glob).
iso_type=$(sort -t: -k1,1nr /usr/share/mime/globs2 2>/dev/null | awk -F: '$3=="*.iso"{print $2; exit}')
if [ -n "$iso_type" ]; then
  check "ISO images ($iso_type) open with the image recorder" \
    grep -q "^MimeType=.*$iso_type;" "$PKG/$ID.BurnImage.desktop"
fi

out=$(appstreamcli validate --no-net "$PKG/$ID.metainfo.xml" 2>&1)
check "metainfo is valid" test $? -eq 0 || echo "$out"
meta=$(cat "$PKG/$ID.metainfo.xml")
check "metainfo launches the desktop entry" contains "$meta" "<launchable type=\"desktop-id\">$ID.desktop<"
newest=$(grep -o '<release version="[^"]*"' "$PKG/$ID.metainfo.xml" | head -1 | cut -d'"' -f2)
check "the newest release is this version ($VERSION)" test "$newest" = "$VERSION"

mkdir -p "$WORK/mime/packages"
cp "$PKG/mime/vorlane.xml" "$WORK/mime/packages/"
update-mime-database "$WORK/mime" 2>"$WORK/mime.log"
check "the project type registers with its glob" \
  grep -q 'application/x-vorlane-project:\*\.vlp' "$WORK/mime/globs"

check "the scalable icon is SVG" grep -q '<svg' "$PKG/icons/$ID.svg"
for png in "$PKG"/icons/*x*.png; do
  size=$(basename "$png" .png)
  check "icon $size has its size" test "$(png_size "$png")" = "$size"
done
finish
