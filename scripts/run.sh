#!/usr/bin/env bash
# Sets up, builds everything in an optimised build and runs the main job.
# Until the workbench program exists, this builds the library in both variants
# and lists what was built.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build="${BUILD_DIR:-build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRANGORAM_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

echo "Built in $build:"
find "$build" -maxdepth 3 -type f \( -name '*.a' -o -perm -u+x \) \
     ! -path '*/CMakeFiles/*' -printf '  %P\n' | sort
