#!/usr/bin/env bash
# Sets up, builds and starts Vorlane's main job. Without arguments it lists the
# drives (the virtual recorder when no real writer exists) and the disc in the
# first writer; with arguments it passes them to vorlane-cli, for example
#   scripts/run.sh burn ~/Documents        record a folder on the disc
#   scripts/run.sh mkiso -o a.iso ~/Music  write an image file
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/bootstrap.sh"
"$here/scripts/build.sh"
cli="$here/build/bin/vorlane-cli"
if [ $# -eq 0 ]; then
  "$cli" devices
  echo
  exec "$cli" info
fi
exec "$cli" "$@"
