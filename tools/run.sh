#!/usr/bin/env bash
# The program's main job in a development run: plans the bundled sample drawing, prints the
# plan as JSON and writes its ballooned PDF into out/ (installs and builds what is missing first).
# Another drawing can be given: bash tools/run.sh DRAWING.pdf
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/tools/build.sh" plan_drawing >&2
DRAWING="${1:-$ROOT/data/drawings/传动轴.pdf}"
mkdir -p "$ROOT/out"
STEM="$(basename "${DRAWING%.*}")"
OUT="$ROOT/out/${STEM}_气泡图.pdf"
"$BUILD/plan_drawing" "$DRAWING" --pdf "$OUT" --layout
echo "气泡图：$OUT" >&2
