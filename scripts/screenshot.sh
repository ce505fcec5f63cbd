#!/usr/bin/env bash
# Renews the README's picture of the main window (docs/main-window.png).
#
# Builds the workbench like run.sh does (optimised, in its own build folder;
# an existing build is reused and only brought up to date), writes the sample
# recording, and starts `rangoram --play` on it on a virtual X server of
# 1600 x 1000 pixels with the Openbox window manager. It waits until the main
# window shows the opened recording, lets the replay run for a moment, grabs
# the whole screen into the PNG and stops everything it started.
#
# The workbench starts with empty settings of its own (a fresh home folder),
# so the picture shows what a new user sees at the first start. Network scans
# and address changes stay on loopback, and the street map asks a loopback
# address for its tiles, so nothing leaves this machine.
#
#   bash scripts/screenshot.sh [OUTPUT.png]
#
# Environment: BUILD_DIR (default build/workbench-release), BUILD_JOBS
# (default: the number of processors), SCREENSHOT_TIMEOUT (seconds to wait
# for the window, default 120), SCREENSHOT_REPLAY (seconds of replay before
# the grab, default 3), SCREENSHOT_AREA (screen: the whole screen, the
# default; window: the main window with its frame).
set -euo pipefail
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

screen_size="1600x1000"
title_prefix="VARD Rangoram FieldLumo Edition V"

if [ "${1:-}" != "--under-xvfb" ]; then
  # An output named on the command line is taken from where the script was
  # started; the default is the checkout's own picture.
  if [ $# -gt 0 ]; then
    output="$(realpath -m -- "$1")"
  else
    output="$(dirname "$self")/../docs/main-window.png"
  fi
  cd "$(dirname "$self")/.."
  bash scripts/setup.sh

  build="${BUILD_DIR:-build/workbench-release}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRANGORAM_BUILD_TESTS=OFF
  cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" --target rangoram make-sample-recording

  mkdir -p "$build/sample"
  "$build/tools/make-sample-recording" "$build/sample/sample.umr" 500 2000

  mkdir -p "$(dirname "$output")"
  exec xvfb-run -a -s "-screen 0 ${screen_size}x24" bash "$self" --under-xvfb "$build" "$output"
fi

# From here on: inside the virtual X server that xvfb-run started; it stops
# that server when this part ends.
cd "$(dirname "$self")/.."
build="$2"
output="$3"
timeout_s="${SCREENSHOT_TIMEOUT:-120}"
replay_s="${SCREENSHOT_REPLAY:-3}"

scratch="$(mktemp -d)"
wm_pid=""
program_pid=""
stop_all() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  if [ -n "$wm_pid" ] && kill -0 "$wm_pid" 2>/dev/null; then
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap stop_all EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "screenshot.sh: $1" >&2
  if [ -s "$scratch/rangoram.log" ]; then
    echo "screenshot.sh: the last lines of the workbench's output:" >&2
    tail -n 20 "$scratch/rangoram.log" >&2
  fi
  exit 1
}

# Polls a command (its status) every 0.2 s until it succeeds or the deadline
# passes; ends the script when the workbench ends first.
deadline=$((SECONDS + timeout_s))
wait_for() {
  local what="$1"
  shift
  until "$@"; do
    if [ -n "$program_pid" ] && ! kill -0 "$program_pid" 2>/dev/null; then
      fail "the workbench ended before $what"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "no $what within ${timeout_s} s"
    fi
    sleep 0.2
  done
}

# A fresh home: settings, caches and the web engine's profile go there and
# go with it.
export HOME="$scratch/home"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$XDG_CONFIG_HOME/VARD AG" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
# The street map's tiles come from a loopback port nobody listens on.
cat >"$XDG_CONFIG_HOME/VARD AG/VARDRangoramFieldLumoEdition.conf" <<'EOF'
[streetmap]
tileSource=http://127.0.0.1:9/${z}/${x}/${y}.png
EOF
export RANGORAM_NETSCAN_TARGET=127.0.0.1:30718
export RANGORAM_NETSCAN_INTERFACES=lo
# The web engine's sandbox refuses to run as root.
if [ "$(id -u)" -eq 0 ]; then
  export QTWEBENGINE_DISABLE_SANDBOX="${QTWEBENGINE_DISABLE_SANDBOX:-1}"
fi

wm_running() {
  local desktops
  desktops="$(xdotool get_num_desktops 2>/dev/null)" && [ "${desktops:-0}" -gt 0 ]
}
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
wait_for "window manager" wm_running

"$build/src/rangoram" --play "$build/sample/sample.umr" >"$scratch/rangoram.log" 2>&1 &
program_pid=$!

# The main window's title gains " - <recording>" once the recording is open.
main_window=""
recording_shown() {
  main_window="$(xdotool search --onlyvisible --name "^${title_prefix}.* - " 2>/dev/null | head -n 1)"
  [ -n "$main_window" ]
}
wait_for "main window with the recording" recording_shown

sleep "$replay_s"
kill -0 "$program_pid" 2>/dev/null || fail "the workbench ended during the replay"

case "${SCREENSHOT_AREA:-screen}" in
  screen) grabbed=(-window root) ;;
  # The main window with its frame, and whatever lies over it on the screen.
  window) grabbed=(-window "$main_window" -frame -screen) ;;
  *) fail "SCREENSHOT_AREA is screen or window, not \"${SCREENSHOT_AREA}\"" ;;
esac
import "${grabbed[@]}" "$scratch/screen.png" || fail "the screen could not be grabbed"
mv "$scratch/screen.png" "$output"
echo "screenshot.sh: wrote $output"
