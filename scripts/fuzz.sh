#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one or all of them for a bounded time.
#
#   scripts/fuzz.sh [TARGET[,TARGET...]|all|list] [SECONDS]   (default: all, 60 s per target)
#
# Targets are declared with jvo_fuzz_target() in the folders' CMakeLists.txt; `scripts/fuzz.sh
# list` names them. Each run starts from the target's seeds and the inputs it once failed on
# (both in the tree) and from what earlier runs found (kept under the build folder). An input
# that fails is kept in <build>/fuzz-artifacts/<target>/; once the fault is mended, add it to the
# target's crashes folder in the tree, where an ordinary test replays it.
#
# Environment: JVO_FUZZ_BUILD_DIR (build/fuzz), JVO_JOBS (compile jobs, and targets run at once
# unless JVO_FUZZ_JOBS says otherwise; nproc), JVO_FUZZ_JOBS (targets run at once; JVO_JOBS), JVO_FUZZ_BUDGET (with all: seconds for all targets together,
# shared out between them; overrides SECONDS), JVO_FUZZ_ARGS (more libFuzzer options),
# JVO_FUZZ_ASAN_OPTIONS (replaces the fast ASan settings), JVO_TIMING_LOG (a file that gets
# one timing line per target run, see scripts/timed.sh). SECONDS 0 only builds.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

which=${1:-all}
seconds=${2:-60}
build=${JVO_FUZZ_BUILD_DIR:-build/fuzz}
jobs=${JVO_JOBS:-$(nproc)}
fuzz_jobs=${JVO_FUZZ_JOBS:-$jobs}

# A folder already configured for the targets (CI's build holds them) is used as it is.
if ! grep -qs '^JVO_FUZZ:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DJVO_SANITIZE=ON -DJVO_FUZZ=ON >/dev/null
fi

manifests=("$build"/fuzz-targets/*.txt)
all_targets=()
for m in "${manifests[@]}"; do all_targets+=("$(basename "$m" .txt)"); done
if [ "$which" = list ]; then
  printf '%s\n' "${all_targets[@]}"
  exit 0
fi
if [ "$which" = all ]; then
  targets=("${all_targets[@]}")
  if [ -n "${JVO_FUZZ_BUDGET:-}" ]; then
    slots=$(( fuzz_jobs < ${#targets[@]} ? fuzz_jobs : ${#targets[@]} ))
    rounds=$(( (${#targets[@]} + slots - 1) / slots ))
    seconds=$(( JVO_FUZZ_BUDGET / rounds ))
    [ "$seconds" -ge 5 ] || seconds=5
  fi
else
  IFS=, read -r -a targets <<<"$which"
  for t in "${targets[@]}"; do
    [ -f "$build/fuzz-targets/$t.txt" ] || { echo "no fuzz target $t (scripts/fuzz.sh list)" >&2; exit 2; }
  done
fi

cmake --build "$build" -j "$jobs" --target "${targets[@]}"
[ "$seconds" -gt 0 ] || exit 0  # 0 seconds: build only

# The fast ASan settings: a short allocation stack and a small quarantine (the tests' settings
# are not meant for fuzzing). To read a find, replay it with malloc_context_size=30.
export ASAN_OPTIONS=${JVO_FUZZ_ASAN_OPTIONS:-malloc_context_size=5:quarantine_size_mb=16:detect_leaks=1}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1


# run TARGET: one bounded run; its output goes to <build>/fuzz-logs/TARGET.log.
run() {
  local t=$1 binary corpus crashes="" dict="" max_len=""
  binary=$(sed -n 's/^binary=//p' "$build/fuzz-targets/$t.txt")
  corpus=$(sed -n 's/^corpus=//p' "$build/fuzz-targets/$t.txt")
  crashes=$(sed -n 's/^crashes=//p' "$build/fuzz-targets/$t.txt")
  dict=$(sed -n 's/^dict=//p' "$build/fuzz-targets/$t.txt")
  max_len=$(sed -n 's/^max_len=//p' "$build/fuzz-targets/$t.txt")
  local work="$build/fuzz-corpus/$t" artifacts="$build/fuzz-artifacts/$t"
  mkdir -p "$work" "$artifacts" "$build/fuzz-logs"
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048
              -entropic=0 -print_final_stats=1 -artifact_prefix="$artifacts/")
  [ -z "$dict" ] || args+=(-dict="$dict")
  [ -z "$max_len" ] || args+=(-max_len="$max_len")
  local inputs=("$work")
  for d in $corpus $crashes; do [ -d "$d" ] && inputs+=("$d"); done
  local timed=()
  [ -z "${JVO_TIMING_LOG:-}" ] || timed=(bash "$src/scripts/timed.sh" "$JVO_TIMING_LOG" fuzz-run "$t")
  # shellcheck disable=SC2086
  "${timed[@]}" "$binary" "${args[@]}" ${JVO_FUZZ_ARGS:-} "${inputs[@]}" >"$build/fuzz-logs/$t.log" 2>&1
}

echo "fuzzing ${targets[*]}: ${seconds} s each, ${fuzz_jobs} at a time"
declare -A pids
failed=()
pending=("${targets[@]}")
running=0
while [ ${#pending[@]} -gt 0 ] || [ $running -gt 0 ]; do
  while [ ${#pending[@]} -gt 0 ] && [ $running -lt "$fuzz_jobs" ]; do
    t=${pending[0]}; pending=("${pending[@]:1}")
    run "$t" & pids[$!]=$t
    running=$((running + 1))
  done
  set +e
  wait -n -p done_pid
  rc=$?
  set -e
  running=$((running - 1))
  t=${pids[$done_pid]}
  log="$build/fuzz-logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  peak=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  if [ $rc -eq 0 ]; then
    printf '  %-20s ok      %8s runs  %6s/s  %5s MB\n' "$t" "${execs:-?}" "${rate:-?}" "${peak:-?}"
  else
    printf '  %-20s FAILED  (exit %d, log %s)\n' "$t" "$rc" "$log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)|deadly signal|out-of-memory|timeout' "$log" | head -8 | sed 's/^/      /'
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs in $build/fuzz-artifacts/)" >&2
  exit 1
fi
