#!/usr/bin/env bash
# PDF documents against qpdf and cp: opening and counting pages, finding the
# last page, incremental save; prints times, ratios and peak memory.
#   bench/pdf-doc.sh [RUNS]
# Builds an optimised tree in build/bench (JVO_BENCH_BUILD_DIR) and keeps the
# generated fixtures in build/bench-data (JVO_BENCH_DATA).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${JVO_BENCH_BUILD_DIR:-build/bench}
data=${JVO_BENCH_DATA:-build/bench-data}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DJVO_BUILD_TESTS=OFF -DJVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target pdf_doc_bench >/dev/null
python3 bench/pdf_doc_bench.py "$build/bench/pdf_doc_bench" "$data" "${1:-11}"
