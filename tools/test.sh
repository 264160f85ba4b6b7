#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs the suites with CTest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/tools/build.sh"
mkdir -p "$BUILD/testtmp"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@"
