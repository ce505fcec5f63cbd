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

# Compiler-cache counters, to report this run's hits and misses at the end.
cache_counts() {
  if command -v ccache >/dev/null; then
    ccache --print-stats 2>/dev/null |
      awk '$1=="direct_cache_hit"||$1=="preprocessed_cache_hit"{h+=$2} $1=="cache_miss"{m+=$2} END{print h+0, m+0}'
  else
    echo "0 0"
  fi
}
read -r hits_before misses_before < <(cache_counts)
build_start=$SECONDS

# Line tables are enough for sanitizer reports and keep objects small.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DRANGORAM_SANITIZE="$sanitize" -DRANGORAM_BUILD_TESTS=ON
cmake --build "$build" -j "$jobs"
build_seconds=$((SECONDS - build_start))
read -r hits_after misses_after < <(cache_counts)

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
export TZ=UTC
# No test scans or changes addresses beyond loopback (the test programs set
# this themselves too; namespace tests give their controllers a target).
export RANGORAM_NETSCAN_TARGET=127.0.0.1:30718
export RANGORAM_NETSCAN_INTERFACES=lo
# ThreadSanitizer's runtime expects the address layout of at most 28 random
# bits; with more (newer kernels' default) it stops at start with
# "unexpected memory mapping". Lower the setting when allowed, else run the
# tests without address randomisation.
run=()
if [[ "$sanitize" == *thread* ]]; then
  rnd_bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)"
  if [ "$rnd_bits" -gt 28 ]; then
    if [ "$(id -u)" -eq 0 ] && sysctl -qw vm.mmap_rnd_bits=28; then
      echo "vm.mmap_rnd_bits lowered from $rnd_bits to 28 for ThreadSanitizer"
    else
      run=(setarch "$(uname -m)" -R)
    fi
  fi
fi
test_start=$SECONDS
status=0
"${run[@]}" ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
test_seconds=$((SECONDS - test_start))

hits=$((hits_after - hits_before))
misses=$((misses_after - misses_before))
rate="n/a"
if [ $((hits + misses)) -gt 0 ]; then
  rate="$((100 * hits / (hits + misses)))%"
fi
echo
echo "Budget: build ${build_seconds} s, tests ${test_seconds} s (wall, ${jobs} jobs)"
echo "Compiler cache: ${rate} hits (${hits} hits, ${misses} misses)"
exit "$status"
