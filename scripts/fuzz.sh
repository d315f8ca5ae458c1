#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded number of inputs
# (the first argument, default 150000) with a fixed random seed, so that a run
# is repeatable, starting from the seed corpus in fuzz/corpus. New inputs go to
# a scratch directory, not into the repository.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib.sh
ensure_packages "${BASE_PACKAGES[@]}" clang libclang-rt-14-dev
runs=${1:-150000}

cmake --preset fuzz >/dev/null
targets=(options manifest path_compare output_text escape)
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  build/fuzz/bin/fuzz_$t -runs="$runs" -seed=1 -print_final_stats=0 -artifact_prefix="$scratch/" "$scratch/$t" "fuzz/corpus/$t" 2>"$scratch/$t.log" ||
    {
      tail -n 40 "$scratch/$t.log"
      # Every kind of artifact libFuzzer writes: crash, leak, timeout, oom, slow-unit.
      cp "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-* "$scratch"/slow-unit-* fuzz/ 2>/dev/null || true
      echo "fuzz_$t found a failure (the input is kept in fuzz/)" >&2
      exit 1
    }
  echo "ok: fuzz_$t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$scratch/$t.log" | tail -n 1)"
done
