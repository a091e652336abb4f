#!/usr/bin/env bash
# Installs the dependencies, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${JVO_BUILD_DIR:-build/ci}
jobs=${JVO_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJVO_SANITIZE=ON -DJVO_WERROR=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

# The PDF parser under libFuzzer for about a minute.
JVO_FUZZ_BUILD_DIR=${JVO_FUZZ_BUILD_DIR:-build/fuzz} bash scripts/fuzz-pdf-parser.sh
