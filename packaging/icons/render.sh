#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG (rsvg-convert,
# Debian's librsvg2-bin). Run after changing the SVG and commit the results.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" -o "${size}x${size}.png" org.vorlane.Vorlane.svg
done
