# Helpers of the package tests.
. "$(dirname "${BASH_SOURCE[0]}")/../checklist.sh"
# Width and height of a PNG file, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $3*256+$4 "x" $7*256+$8}'; }
