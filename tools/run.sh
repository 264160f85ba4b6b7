#!/usr/bin/env bash
# The program's main job in a development run (installs and builds what is missing first).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/tools/build.sh" velqor
exec "$BUILD/velqor" "$@"
