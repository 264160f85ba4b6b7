#!/usr/bin/env bash
# Starts the program (installs and builds what is missing first). With a graphical display it
# opens the desktop window; without one it runs the development HTTP bridge on a free local
# port and prints the address to open in a browser; stop it with Ctrl+C. Other arguments go to
# the program (a drawing to open, say).
#
# What the installation and the build print goes to build/run_build.log, shown whole when the
# build fails. Without a display the program's own log goes to build/run_serve.log, and the
# last line printed is the address.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${KV_BUILD_DIR:-$ROOT/build}"
mkdir -p "$BUILD"
BUILD_LOG="$BUILD/run_build.log"
echo "正在准备程序（缺的软件先装上，再构建；第一次要等几分钟），输出记在 $BUILD_LOG" >&2
if ! bash "$ROOT/tools/build.sh" velqor >"$BUILD_LOG" 2>&1; then
  cat "$BUILD_LOG" >&2
  echo "构建没有成功，上面是构建的全部输出（也记在 $BUILD_LOG）" >&2
  exit 1
fi
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec "$BUILD/velqor" "$@"
fi

PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')"
SERVE_LOG="$BUILD/run_serve.log"
: >"$SERVE_LOG"
"$BUILD/velqor" --serve "$PORT" "$@" >>"$SERVE_LOG" 2>&1 &
child=$!
# Ctrl+C and a stop end the program too (a job started from a script does not get Ctrl+C).
trap 'kill -TERM "$child" 2>/dev/null; wait "$child"; exit 130' INT TERM
# The program says where it serves once it does; it may also end first (a port taken, say).
until grep -q '开发版界面：' "$SERVE_LOG"; do
  if ! kill -0 "$child" 2>/dev/null; then
    status=0
    wait "$child" || status=$?
    cat "$SERVE_LOG" >&2
    echo "程序没能启动（退出码 $status），上面是它的日志（也记在 $SERVE_LOG）" >&2
    exit $((status == 0 ? 1 : status))
  fi
  sleep 0.1
done
echo "程序的日志记在 $SERVE_LOG；按 Ctrl+C 停止" >&2
echo "在浏览器里打开：http://127.0.0.1:$PORT/" >&2
status=0
wait "$child" || status=$?
exit "$status"
