#!/usr/bin/env bash
# Builds the optimised benchmark preset and prints every figure with its
# baseline, ratio and goal: spawn and capture, capture throughput and memory,
# runner overhead, the suite's own wall time, and the micro benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib.sh
ensure_packages "${BASE_PACKAGES[@]}" libbenchmark-dev jq valgrind

cmake --preset bench >/dev/null
cmake --build --preset bench --target ratios bench_suite quote_memory micro_bench handoff_integration quib >/dev/null
bin=build/bench/bin

step "ratios (medians of alternating runs)"
"$bin/ratios" "$bin"
"$bin/quote_memory"

step "instructions per case at one thread (callgrind: user space only, the same on every run)"
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/Collected :/ {print $4}'
}
for mode in --bare-loop --named-loop --required-loop --watched-loop --test-threads=1; do
  all=$(instructions "$bin/bench_suite" "$mode")
  none=$(BENCH_CASES=0 instructions "$bin/bench_suite" "$mode")
  printf '%-34s %8d\n' "bench_suite $mode" $(((all - none) / 1000))
done

step "the suite: wall time against its critical path and its sum"
export TEST_ALLOW_UNSTABLE=1
times=$("$bin/handoff_integration" -Zunstable-options --format json --report-time --test-threads 1 |
  jq -r 'select(.type == "test" and .exec_time != null) | .exec_time')
sum=$(printf '%s\n' "$times" | awk '{s += $1} END {printf "%.3f", s}')
longest=$(printf '%s\n' "$times" | sort -g | tail -n 1)
printf '%-34s %8.3f s\n' "sum of all cases (one at a time)" "$sum" "critical path (longest case)" "$longest"
for threads in 1 2 4 8 17; do
  wall=$( { /usr/bin/time -f %e "$bin/handoff_integration" --test-threads "$threads" >/dev/null; } 2>&1)
  printf '%-34s %8.3f s\n' "wall time, --test-threads $threads" "$wall"
done
# The seventeen alone, and the contract cases' own cost in processor time.
wall=$( { /usr/bin/time -f %e "$bin/handoff_integration" --test-threads 2 --skip contract_ >/dev/null; } 2>&1)
printf '%-34s %8.3f s\n' "wall, 2 threads, --skip contract_" "$wall"
cpu=$( { /usr/bin/time -f '%U %S' "$bin/handoff_integration" --test-threads 2 --exact $("$bin/handoff_integration" --list |
  sed -n 's/^\(contract_[a-z0-9_]*\): test$/\1/p' | grep -v pulses) >/dev/null; } 2>&1 | awk '{print $1 + $2}')
printf '%-34s %8.3f s\n' "processor time of the contract cases" "$cpu"

step "micro benchmarks"
"$bin/micro_bench" --benchmark_min_time=0.2

step "the Windows build under Wine (Wine's process start is its own cost)"
if windows_build_possible; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target handoff_integration quib >/dev/null
  for args in "--list" "--test-threads 1" "--test-threads 2" "--test-threads 2 --skip contract_"; do
    # shellcheck disable=SC2086
    wall=$( { /usr/bin/time -f %e scripts/wine-run.sh build/windows/bin/handoff_integration.exe $args >/dev/null; } 2>&1 | tail -n 1)
    printf '%-34s %8.3f s\n' "wall time, $args" "$wall"
  done
else
  echo "skipped: no MinGW-w64 or Wine here"
fi
