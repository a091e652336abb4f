#!/usr/bin/env bash
# Installs the dependencies, builds everything with the sanitizers, runs every test and every
# fuzz target for a short time, builds everything once more with gcc (unsanitized, warnings as
# errors), and prints where the time went (wall and CPU per phase, compile and link CPU, each test
# program, each fuzz target). JVO_JOBS=n runs n compile jobs, test programs and fuzz targets at
# once in every phase (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${JVO_BUILD_DIR:-build/ci}
jobs=${JVO_JOBS:-$(nproc)}
mkdir -p "$build"
timing=$(cd "$build" && pwd)/timing.log
: >"$timing"
# CTest's log of each test run (the package tests' run writes LastTest.log anew): the report
# names the tests that were skipped and why, and why tests failed.
tests_log="$build/Testing/Temporary/LastTest-tests.log"
rm -f "$build/Testing/Temporary/LastTest.log" "$tests_log"

phase() {
  local name=$1
  shift
  bash scripts/timed.sh "$timing" phase "$name" "$@"
}
report() {
  if command -v python3 >/dev/null; then
    python3 scripts/ci-report.py "$timing" "$tests_log" "$build/Testing/Temporary/LastTest.log"
  fi
}
trap report EXIT

phase install bash scripts/install-deps.sh

# One sanitized clang build holds the tests and the fuzz targets: clang compiles the sanitized
# code in about half of gcc's time, and the fuzzed libraries carry the fuzzer's coverage
# instrumentation for the targets that link them.
phase configure cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DJVO_SANITIZE=ON -DJVO_FUZZ=ON -DJVO_WERROR=ON -DJVO_UNITY=ON \
  -DJVO_TIMING_LOG="$timing"
phase build cmake --build "$build" -j "$jobs"

phase test env ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 -LE package
mv "$build/Testing/Temporary/LastTest.log" "$tests_log"

# Every fuzz target, all of them together in about JVO_FUZZ_BUDGET seconds, under the guard the
# test programs run under (testkit/test_guard.py): what a target leaves running or in /tmp fails.
phase fuzz env JVO_FUZZ_BUILD_DIR="$build" JVO_TIMING_LOG="$timing" JVO_FUZZ_BUDGET="${JVO_FUZZ_BUDGET:-90}" \
  JVO_JOBS="$jobs" python3 testkit/test_guard.py bash scripts/fuzz.sh all

# gcc finds other warnings than clang (its middle end's -Wuse-after-free, -Warray-bounds): the
# README's by-hand build is gcc, so it must stay warning-free. The flags are those of
# RelWithDebInfo without the debug information, which no warning depends on, and Debian's
# hardening flags: the build is also the one the Debian package is made of (PREFIX /usr, the
# package tests' extension allowed to start the host).
gcc_build=${JVO_GCC_BUILD_DIR:-build/gcc-check}
phase gcc-configure cmake -S . -B "$gcc_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DJVO_WERROR=ON -DJVO_UNITY=ON -DJVO_HARDEN=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DJVO_HOST_CHROME_EXTENSIONS="$(cat packaging/tests/extension-id.txt)"
phase gcc-build cmake --build "$gcc_build" -j "$jobs"

# The Debian package of that build (CPack, lintian), and the tests of the installed product
# from the package's own files.
phase package env JVO_PACKAGE_BUILD_DIR="$gcc_build" JVO_JOBS="$jobs" bash scripts/package.sh
package_file=$(ls "$PWD"/build/package/*.deb)
phase package-test env JVO_PACKAGE="$package_file" \
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  ctest --test-dir "$build" --output-on-failure --timeout 900 -L package
