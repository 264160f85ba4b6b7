#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs the suites with CTest; then builds
# the same program and suites under AddressSanitizer and UndefinedBehaviorSanitizer in a second
# folder (build-asan) and runs them there too, where any sanitizer report fails its test (a suite
# that failed only because the leak checker's tracer faulted runs again).
# KV_SANITIZE=0 leaves the second round out. Arguments go to both CTest runs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
# Each round's tests write below its build folder's testtmp. The folder starts empty, and a round
# that passed removes it: copies of the packaged program and rendered pages run to gigabytes, and the
# second round needs the room. A failed round leaves its files for a look.
fresh_tmp() { rm -rf "$1/testtmp" && mkdir -p "$1/testtmp"; }
bash "$ROOT/tools/build.sh"
fresh_tmp "$BUILD"
(cd "$BUILD" && ctest --output-on-failure -j "$(nproc)" --timeout 600 "$@")
rm -rf "$BUILD/testtmp"

if [[ "${KV_SANITIZE:-1}" == 0 ]]; then
  exit 0
fi
ASAN_BUILD="${KV_ASAN_BUILD_DIR:-$ROOT/build-asan}"
if [[ ! -f "$ASAN_BUILD/build.ninja" ]]; then
  cmake -S "$ROOT" -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON >/dev/null
fi
KV_BUILD_DIR="$ASAN_BUILD" bash "$ROOT/tools/build.sh"
fresh_tmp "$ASAN_BUILD"
cd "$ASAN_BUILD"
set +e
ctest --output-on-failure -j "$(nproc)" --timeout 1200 "$@"
rc=$?
# LeakSanitizer's tracer, which stops every thread to look for leaks, now and then faults on a
# loaded machine after a suite's tests have all passed. Suites that failed only that way run once
# more (twice at most); any other failure ends the round as it is.
for again in 1 2; do
  [[ $rc == 0 ]] && break
  faulted="$(python3 "$ROOT/tools/sanitizers/tracer_faults.py" "$ASAN_BUILD/Testing/Temporary")" || break
  echo "LeakSanitizer's tracer faulted after these suites passed; running them again:" $faulted
  ctest --rerun-failed --output-on-failure -j "$(nproc)" --timeout 1200 "$@"
  rc=$?
done
[[ $rc == 0 ]] && rm -rf "$ASAN_BUILD/testtmp"
exit $rc
