#!/usr/bin/env bash
# Sets up, builds the converter in an optimised build and runs the main job.
# Until the workbench program exists, the main job is the converter: it
# writes a small synthetic recording, converts it into the two CSV tables and
# says where they are.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build="${BUILD_DIR:-build/converter-release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRANGORAM_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target umr-csv-converter make-sample-recording

out="$build/sample"
mkdir -p "$out"
"$build/tools/make-sample-recording" "$out/sample.umr" 100 2000
"$build/tools/umr-csv-converter" -i "$out/sample.umr" -o "$out/sample.csv"

echo "Tables of $out/sample.umr:"
echo "  polar:     $out/sample.csv"
echo "  Cartesian: $out/sample.3d.csv"
