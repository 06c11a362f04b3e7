#!/usr/bin/env bash
# Sets up, builds and starts Vorlane's main job. Without arguments it shows the
# drives (the virtual recorder when no real writer exists) and the disc in the
# first one; with arguments it passes them to vorlane-cli.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/bootstrap.sh"
"$here/scripts/build.sh"
cli="$here/build/bin/vorlane-cli"
if [ $# -eq 0 ]; then
  exec "$cli" --help
fi
exec "$cli" "$@"
