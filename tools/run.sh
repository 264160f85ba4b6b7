#!/usr/bin/env bash
# Starts the program (installs and builds what is missing first). With a graphical display it
# opens the desktop window; without one it runs the development HTTP bridge on a free local
# port and prints the address to open in a browser; stop it with Ctrl+C. Other arguments go to
# the program (a drawing to open, say).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/tools/build.sh" velqor >&2
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$BUILD/velqor" "$@"
fi
PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
echo "在浏览器里打开：http://127.0.0.1:$PORT/" >&2
exec "$BUILD/velqor" --serve "$PORT" "$@"
