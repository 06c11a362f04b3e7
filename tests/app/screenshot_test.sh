#!/usr/bin/env bash
# The window under Xvfb shows its project tree: the tree's area of the
# screenshot holds many colours (icons and text), not one blank surface.
set -euo pipefail
script="$1"; bin="$2"; out="$3"
mkdir -p "$out"
rm -f "$out/window.png"
VORLANE_BIN="$bin" "$script" "$out/window.png" >/dev/null
read -r width height < <(identify -format '%w %h\n' "$out/window.png")
[ "$width" -ge 400 ] && [ "$height" -ge 300 ] || { echo "window too small: ${width}x${height}"; exit 1; }
# The left part below the menu and the tool bar is the tree.
crop="$((width / 3))x$((height / 3))+8+$((height / 6))"
colours="$(convert "$out/window.png" -crop "$crop" +repage -format '%k' info:)"
echo "colours in the tree's area ($crop): $colours"
[ "$colours" -ge 6 ] || { echo "the tree's area looks blank"; exit 1; }
