#!/usr/bin/env bash
# Proves the README's run command as a newcomer meets it: `scripts/run`
# configures its own build (tests and benchmarks off) in a fresh folder,
# builds it and starts the application headless with the simulated camera
# in a new home; once the window is up and the preview runs, and the
# application has kept running a few seconds more, it is asked to quit (a
# TERM to the run command, which passes it on as it does a Ctrl-C). Any step that fails fails the check: the
# configure or build, a simulated camera or window that does not come up,
# a crash, an exit status other than 0. The fuzz build (`scripts/fuzz`) is
# configured too. Called by scripts/test; usage:
#   tools/run_command_check.sh BUILD_FOLDER
# The run command's build goes into BUILD_FOLDER (emptied first), which
# should lie beside the test command's build folder: ccache then hands the
# run command's build the product objects the test command compiled.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RUN_BUILD="${1:?usage: tools/run_command_check.sh BUILD_FOLDER}"
UP_TIMEOUT="${VEYRA_RUN_CHECK_TIMEOUT:-900}"
KEEP_RUNNING=5

# What the new home must not take from the old one: the compiler cache and
# the installed models (they are only found, not written again).
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir)}"
fi
export VEYRA_MODELS_DIR="${VEYRA_MODELS_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/veyra/models}"
export VEYRA_MODELS_CACHE="${VEYRA_MODELS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/veyra/models}"
export npm_config_cache="${npm_config_cache:-$HOME/.npm}"

CHECK_DIR="$(mktemp -d "${TMPDIR:-/tmp}/veyra-run-check.XXXXXX")"
chmod 700 "$CHECK_DIR"
LOG="$CHECK_DIR/run.log"
RUN_PID=
cleanup() {
  if [ -n "$RUN_PID" ] && kill -0 "$RUN_PID" 2>/dev/null; then
    kill -TERM "$RUN_PID" 2>/dev/null || true
    wait "$RUN_PID" 2>/dev/null || true
  fi
  # The camera extension outlives the window by design: end the one this
  # check's application started (its pid file is in the private runtime
  # folder; only a process whose environment names that folder is ended).
  local pid_file="$CHECK_DIR/run/veyra-virtual-camera/extension.pid" pid
  if [ -f "$pid_file" ]; then
    pid="$(awk '{print $1; exit}' "$pid_file" 2>/dev/null || true)"
    if [ -n "$pid" ] && tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$CHECK_DIR/run"; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -rf "$CHECK_DIR"
}
trap cleanup EXIT

fail() {
  echo "run-command check: $*" >&2
  echo "run-command check: the last lines of the run command's output:" >&2
  tail -n 60 "$LOG" >&2 || true
  exit 1
}

mkdir -p "$CHECK_DIR/home" "$CHECK_DIR/run"
chmod 700 "$CHECK_DIR/run"
rm -rf "$RUN_BUILD"

# The fuzz build configures (building it is the fuzzing session's work).
VEYRA_FUZZ_BUILD_DIR="$CHECK_DIR/fuzz-build" "$ROOT/scripts/fuzz" configure > "$CHECK_DIR/fuzz.log" 2>&1 \
  || { tail -n 40 "$CHECK_DIR/fuzz.log" >&2; echo "run-command check: the fuzz build does not configure" >&2; exit 1; }
rm -rf "$CHECK_DIR/fuzz-build"

# A new user's session: a new home, a private runtime folder, no camera
# and no set-up of the test command's own.
(
  unset VEYRA_SIMULATOR VEYRA_CAMERA_EXTENSION VEYRA_EXTENSION_OUTPUT VEYRA_SIMULATOR_STATE \
        VEYRA_SIM_VIDEO VEYRA_SIM_SCENE VEYRA_SIM_CAMERA VEYRA_PYTHON_SERVER \
        XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME PULSE_SERVER
  export HOME="$CHECK_DIR/home" XDG_RUNTIME_DIR="$CHECK_DIR/run" QT_QPA_PLATFORM=offscreen
  export VEYRA_BUILD_DIR="$RUN_BUILD"
  exec "$ROOT/scripts/run"
) > "$LOG" 2>&1 &
RUN_PID=$!

deadline=$((SECONDS + UP_TIMEOUT))
started=$SECONDS
until grep -q 'preview state changed to : Previewing' "$LOG" 2>/dev/null; do
  if ! kill -0 "$RUN_PID" 2>/dev/null; then
    wait "$RUN_PID" && status=0 || status=$?
    RUN_PID=
    fail "scripts/run ended (status $status) before the preview came up"
  fi
  [ "$SECONDS" -lt "$deadline" ] || fail "no preview within $UP_TIMEOUT s"
  sleep 0.5
done
echo "run-command check: the preview came up $((SECONDS - started)) s after scripts/run started"
grep -q '^run: no camera attached; using a simulated camera' "$LOG" || fail "scripts/run did not host the simulated camera"
grep -q 'show UI!' "$LOG" || fail "the window was not shown"

sleep "$KEEP_RUNNING"
kill -0 "$RUN_PID" 2>/dev/null || fail "the application ended on its own after the preview came up"

# Quit. (A command started in the background ignores SIGINT, so the check
# sends TERM, which the run command handles as it does a terminal's Ctrl-C.)
kill -TERM "$RUN_PID"
deadline=$((SECONDS + 60))
while kill -0 "$RUN_PID" 2>/dev/null; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the application did not quit within 60 s of being asked to quit"
  sleep 0.2
done
wait "$RUN_PID" && status=0 || status=$?
RUN_PID=
[ "$status" -eq 0 ] || fail "scripts/run ended with status $status after being asked to quit"
if grep -nE ' F [a-z_0-9]+\.(cpp|h):|ReferenceError|TypeError|is not a type|failed to load component' "$LOG" >&2; then
  fail "the application reported the errors above"
fi
echo "run-command check: scripts/run configured, built and started the application in $RUN_BUILD, which quit cleanly"
