#!/usr/bin/env bash
# Builds with each folder compiled as one unit (CMAKE_UNITY_BUILD_BATCH_SIZE=0),
# so that a file-local name defined in two files of a folder fails the build
# wherever the normal batches would split.
# Usage: scripts/unity_check.sh [BUILD_DIR [TARGET ...]]
#   BUILD_DIR defaults to build-unity0; without targets everything is built
#   (tests too); "corvane" builds the program and its libraries only.
# Needs the packages of scripts/setup.sh; JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build-unity0}
shift $(( $# > 0 ? 1 : 0 ))
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_BENCH=OFF \
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" "${targets[@]}"
echo "unity_check: each folder builds as one unit"
