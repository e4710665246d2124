#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test.
# Usage: scripts/test.sh [extra ctest arguments...]   (e.g. -L system, -R Rotate)
# BUILD_DIR (default: build) and JOBS (default: nproc) may be set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scripts/install-deps.sh

build=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

cd "$build"
# Tests that need root or a missing daemon skip with their reason; CI has both.
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
