#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs the suites with CTest; then builds
# the same program and suites under AddressSanitizer and UndefinedBehaviorSanitizer in a second
# folder (build-asan) and runs them there too, where any sanitizer report fails its test.
# KV_SANITIZE=0 leaves the second round out. Arguments go to both CTest runs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/tools/build.sh"
mkdir -p "$BUILD/testtmp"
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@")

if [[ "${KV_SANITIZE:-1}" == 0 ]]; then
  exit 0
fi
ASAN_BUILD="${KV_ASAN_BUILD_DIR:-$ROOT/build-asan}"
if [[ ! -f "$ASAN_BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON >/dev/null
fi
KV_BUILD_DIR="$ASAN_BUILD" bash "$ROOT/tools/build.sh"
mkdir -p "$ASAN_BUILD/testtmp"
cd "$ASAN_BUILD"
ctest --output-on-failure -j "$(nproc)" --timeout 1200 "$@"
