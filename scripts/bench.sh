#!/usr/bin/env bash
# Sets up, builds the benchmarks in a plain optimised build and runs them all.
# Extra arguments go to every benchmark program (e.g. --benchmark_filter=Header).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build="${BUILD_DIR:-build/bench}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DRANGORAM_BUILD_TESTS=OFF -DRANGORAM_BUILD_BENCH=ON -DRANGORAM_SANITIZE=
cmake --build "$build" -j "$(nproc)"

for b in "$build"/bench/*Bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    # The 3D scene, the main window and the street map's web engine need a real
    # (virtual) X display with OpenGL.
    GLWidget2Bench|SceneModelsBench|StartupBench|ReplaySpeedBench|StreetMapBench) xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$b" "$@" ;;
    *) "$b" "$@" ;;
  esac
done
