#!/usr/bin/env bash
# Sets up, builds and starts Vorlane. Without arguments it opens the window
# when a display is there (the virtual recorder stands in when the machine
# has no writer); without a display it lists the drives and the disc in the
# first writer. With arguments it passes them to vorlane-cli, for example
#   scripts/run.sh burn ~/Documents        record a folder on the disc
#   scripts/run.sh mkiso -o a.iso ~/Music  write an image file
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/bootstrap.sh"
"$here/scripts/build.sh"
cli="$here/build/bin/vorlane-cli"
if [ $# -eq 0 ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$here/build/bin/vorlane" ]; then
    exec "$here/build/bin/vorlane"
  fi
  "$cli" devices
  echo
  exec "$cli" info
fi
exec "$cli" "$@"
