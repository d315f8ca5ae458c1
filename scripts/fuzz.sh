#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded number of inputs
# (the first argument, default 150000) with a fixed random seed, so that a run
# is repeatable, starting from the seed corpus in fuzz/corpus. New inputs go to
# a scratch directory, not into the repository; an input that fails is kept in
# fuzz/ under the name libFuzzer gives it (crash-…, leak-…, timeout-…).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib.sh
ensure_packages "${BASE_PACKAGES[@]}" clang libclang-rt-14-dev
runs=${1:-150000}

cmake --preset fuzz >/dev/null
# The longest first, so that the shorter ones fill the other processors.
targets=(escape manifest options path_compare output_text)
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# fuzz_target T: runs fuzz_T; its log and its status go to the scratch directory.
fuzz_target() {
  local t=$1 status=0
  mkdir -p "$scratch/$t"
  build/fuzz/bin/fuzz_$t -runs="$runs" -seed=1 -print_final_stats=0 -artifact_prefix="$scratch/$t-" "$scratch/$t" \
    "fuzz/corpus/$t" 2>"$scratch/$t.log" || status=$?
  echo "$status" >"$scratch/$t.status"
}

# Each target is a single process on one processor: as many run side by side
# as there are processors. Every target runs its whole count whatever another
# finds; the results are read in the targets' order.
slots=$(nproc)
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$slots" ]; do wait -n || true; done
  fuzz_target "$t" &
done
wait
failed=0
for t in "${targets[@]}"; do
  if [ "$(cat "$scratch/$t.status")" = 0 ]; then
    echo "ok: fuzz_$t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$scratch/$t.log" | tail -n 1)"
    continue
  fi
  tail -n 40 "$scratch/$t.log"
  # Every kind of artifact libFuzzer writes: crash, leak, timeout, oom, slow-unit.
  for kind in crash leak timeout oom slow-unit; do
    for artifact in "$scratch/$t-$kind"-*; do
      [ -e "$artifact" ] && cp "$artifact" "fuzz/${artifact#"$scratch/$t-"}"
    done
  done
  echo "fuzz_$t found a failure (the input is kept in fuzz/)" >&2
  failed=1
done
exit "$failed"
