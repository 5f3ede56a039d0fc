#!/usr/bin/env bash
# Sets up (packages and build), then runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
# The scenario tests mostly wait on moto and the controller stand-in, so
# more of them run at once than there are processors (at least 8).
JOBS=$(( $(nproc) * 2 ))
[ "$JOBS" -ge 8 ] || JOBS=8
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 300
