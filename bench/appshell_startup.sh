#!/usr/bin/env bash
# Start-up time of the application to the first frame of its main window,
# under Xvfb. Builds the scripted copy of the application (appshell_probe)
# in the build folder and starts it RUNS times (default 7), each time from
# process start to the first frame shown; the first run starts with empty
# settings, the others with the settings the first one wrote.
#   bench/appshell_startup.sh [build-dir]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${1:-$ROOT/build}"
RUNS="${RUNS:-7}"
command -v Xvfb >/dev/null || { echo "appshell_startup: Xvfb is not installed" >&2; exit 1; }
cmake --build "$BUILD_DIR" --target appshell_probe >/dev/null
PROBE="$BUILD_DIR/src/main/appshell_probe"

WORK="$(mktemp -d)"
XVFB_PID=""
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
XVFB_PID=$!
for _ in $(seq 1 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
DISPLAY_NUM="$(head -n1 "$WORK/display")"
[ -n "$DISPLAY_NUM" ] || { echo "appshell_startup: Xvfb did not start" >&2; exit 1; }

mkdir -p "$WORK/home/runtime"; chmod 700 "$WORK/home/runtime"
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config"
export XDG_CACHE_HOME="$WORK/home/cache" XDG_RUNTIME_DIR="$WORK/home/runtime"
export DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb VEYRA_SIMULATOR=1
export APPSHELL_PROBE_MODE=firstframe APPSHELL_PROBE_OUT="$WORK/out"

times=()
for i in $(seq 1 "$RUNS"); do
  start=$(date +%s%N)
  "$PROBE" >/dev/null 2>&1
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  times+=("$ms")
  echo "run $i: ${ms} ms"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start-up to first frame of the main window: median ${sorted[$(( RUNS / 2 ))]} ms," \
     "min ${sorted[0]} ms, max ${sorted[$(( RUNS - 1 ))]} ms (${RUNS} runs)"
