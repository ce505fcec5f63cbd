#!/usr/bin/env bash
# Sets up, builds the workbench (optimised, in its own build folder) and runs
# the main job: it writes a synthetic recording (a short drive) and starts the
# workbench replaying it. The workbench connects to nothing and scans nothing; it needs
# a display (without one: xvfb-run -a bash scripts/run.sh). The converter is
# built beside it; the lines at the end say how to run it on the recording.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build="${BUILD_DIR:-build/workbench-release}"
# A folder configured for this run is not configured again: ninja runs cmake
# itself when a CMakeLists.txt or the set of sources has changed.
cache="$build/CMakeCache.txt"
if [ ! -f "$build/build.ninja" ] || ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" 2>/dev/null ||
   ! grep -qx 'RANGORAM_BUILD_TESTS:BOOL=OFF' "$cache" 2>/dev/null; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRANGORAM_BUILD_TESTS=OFF
fi
cmake --build "$build" -j "$(nproc)" --target rangoram make-sample-recording umr-csv-converter

out="$build/sample"
mkdir -p "$out"
maker="$build/tools/make-sample-recording"
# Writes a sample recording (file, then the maker's options and counts) when
# it is missing or older than its maker, or was made with other arguments;
# through a temporary file, so that an interrupted run leaves no half file.
sample() {
  local file="$1"
  shift
  local made="$file.args"
  local args="$*"
  if [ -f "$file" ] && [ "$file" -nt "$maker" ] && [ "$(cat "$made" 2>/dev/null)" = "$args" ]; then
    return 0
  fi
  local flags=()
  if [ "${1:-}" = "--scans-only" ]; then
    flags=(--scans-only)
    shift
  fi
  rm -f "$made" "$file.tmp"
  "$maker" "${flags[@]}" "$file.tmp" "$@"
  mv -f "$file.tmp" "$file"
  printf '%s' "$args" > "$made"
}
# The sample drive for the workbench; the converter takes the scans of one
# scanner (it refuses the drive's fused scans), so it gets a recording of
# those.
sample "$out/sample.umr" 500 2000
sample "$out/scans.umr" --scans-only 100 2000

echo "Converter: $build/tools/umr-csv-converter -i $out/scans.umr -o $out/scans.csv"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: built, but there is no display to show the workbench on (DISPLAY is not set)." >&2
  echo "run.sh: start it on a virtual X server instead: xvfb-run -a bash scripts/run.sh" >&2
  exit 1
fi
# Network scans and address changes stay on loopback.
export RANGORAM_NETSCAN_TARGET="${RANGORAM_NETSCAN_TARGET:-127.0.0.1:30718}"
export RANGORAM_NETSCAN_INTERFACES="${RANGORAM_NETSCAN_INTERFACES:-lo}"
# The street map loads no tiles from the internet in this run unless a tile
# source is given (an empty one draws the track on a plain background).
export RANGORAM_STREETMAP_TILESOURCE="${RANGORAM_STREETMAP_TILESOURCE-}"
exec "$build/src/rangoram" --play "$out/sample.umr"
