#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
# BUILD_DIR and CMAKE_EXTRA select another build (the CI uses one with sanitizers).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/bootstrap.sh"
"$here/scripts/build.sh"
cd "$here/${BUILD_DIR:-build}"
# The peer readers print Cyrillic names only under a UTF-8 locale.
export LC_ALL=C.UTF-8
ctest --output-on-failure -j"$(nproc)" ${CTEST_EXTRA:-}
