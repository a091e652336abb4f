#!/usr/bin/env bash
# Builds the PDF parser's libFuzzer target with clang and runs it for a bounded time.
# Inputs that crash it are kept under the build folder; add them to
# pdf/objects/tests/fuzz-crashes/ once fixed, where an ordinary test replays them.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${JVO_FUZZ_BUILD_DIR:-build/fuzz}
seconds=${JVO_FUZZ_SECONDS:-60}
jobs=${JVO_JOBS:-$(nproc)}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DJVO_SANITIZE=ON -DJVO_FUZZ=ON -DJVO_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs" --target pdf_parser_fuzz

corpus="$build/pdf-parser-corpus"
artifacts="$build/pdf-parser-artifacts"
mkdir -p "$corpus" "$artifacts"
find pdf/objects/fuzz/corpus pdf/objects/tests/fuzz-crashes -type f -exec cp {} "$corpus/" \;

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$build/pdf/objects/pdf_parser_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -dict=pdf/objects/fuzz/pdf.dict -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"
