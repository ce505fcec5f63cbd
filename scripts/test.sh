#!/usr/bin/env bash
# Sets up, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every test of both library variants.
#   RANGORAM_SANITIZE  sanitizers to build with (default address,undefined;
#                      'thread' for a ThreadSanitizer run, '' for none)
#   BUILD_DIR          build folder (default build/test-<sanitizers>)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

sanitize="${RANGORAM_SANITIZE-address,undefined}"
build="${BUILD_DIR:-build/test-${sanitize:-plain}}"
build="${build//,/-}"
jobs="$(nproc)"

# Sanitizer objects are large; the default cache size would evict them.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

# Line tables are enough for sanitizer reports and keep objects small.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DRANGORAM_SANITIZE="$sanitize" -DRANGORAM_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export TZ=UTC
ctest --test-dir "$build" --output-on-failure -j "$jobs"
