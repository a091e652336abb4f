#!/usr/bin/env bash
# Installs the dependencies, builds everything with the sanitizers, runs every test and every
# fuzz target for a short time, and prints where the time went (wall and CPU per phase, compile
# and link CPU, each test program, each fuzz target).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${JVO_BUILD_DIR:-build/ci}
jobs=${JVO_JOBS:-$(nproc)}
mkdir -p "$build"
timing=$(cd "$build" && pwd)/timing.log
: >"$timing"

phase() {
  local name=$1
  shift
  bash scripts/timed.sh "$timing" phase "$name" "$@"
}
report() {
  if command -v python3 >/dev/null; then python3 scripts/ci-report.py "$timing"; fi
}
trap report EXIT

phase install bash scripts/install-deps.sh

phase configure cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJVO_SANITIZE=ON \
  -DJVO_WERROR=ON -DJVO_UNITY=ON -DJVO_TIMING_LOG="$timing"
phase build cmake --build "$build" -j "$jobs"

# The clang build of the fuzz targets runs beside the tests at the lowest priority: it uses the
# CPU time they leave idle (waits on servers, windows and cards) without taking it from them.
# Beside the build it would only slow it down.
export JVO_FUZZ_BUILD_DIR=${JVO_FUZZ_BUILD_DIR:-build/fuzz}
mkdir -p "$JVO_FUZZ_BUILD_DIR"
fuzz_build_log=$(cd "$JVO_FUZZ_BUILD_DIR" && pwd)/fuzz-build.log
# Its own process group, so that a failing run stops all of it.
setsid --wait nice -n 19 bash scripts/timed.sh "$timing" phase "fuzz-build (beside the tests)" \
  bash scripts/fuzz.sh all 0 >"$fuzz_build_log" 2>&1 &
fuzz_build=$!
trap 'kill -- "-$fuzz_build" 2>/dev/null; report' EXIT

test_status=0
phase test env ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 || test_status=$?

fuzz_build_status=0
wait "$fuzz_build" || fuzz_build_status=$?
trap report EXIT
if [ "$fuzz_build_status" -ne 0 ]; then
  cat "$fuzz_build_log"
  echo "the fuzz targets did not build (status $fuzz_build_status)" >&2
fi
[ "$test_status" -eq 0 ] || exit "$test_status"
[ "$fuzz_build_status" -eq 0 ] || exit "$fuzz_build_status"

# Every fuzz target, all of them together in about JVO_FUZZ_BUDGET seconds.
phase fuzz env JVO_TIMING_LOG="$timing" JVO_FUZZ_BUDGET="${JVO_FUZZ_BUDGET:-90}" bash scripts/fuzz.sh all
