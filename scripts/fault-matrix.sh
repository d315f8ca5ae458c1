#!/usr/bin/env bash
# Builds the Linux suite with the faulty stand-in (the linux preset), runs
# the case that must catch each fault of tests/faults/faults.tsv against it,
# and prints the matrix: fault, case, caught. Exits non-zero when a fault
# goes uncaught.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib.sh
ensure_packages "${BASE_PACKAGES[@]}"

cmake --preset linux >/dev/null
cmake --build --preset linux --target fault_matrix_test >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
build/linux/bin/fault_matrix_test >"$log" 2>&1 || status=$?

printf '%-28s %-54s %s\n' fault "case that must catch it" caught
while IFS=$'\t' read -r fault case _; do
  [[ -z $fault || $fault == \#* ]] && continue
  if grep -q "^\[       OK \] Matrix/Faults.AreCaughtByTheirCase/$fault " "$log"; then caught=yes; else caught=NO; fi
  printf '%-28s %-54s %s\n' "$fault" "$case" "$caught"
done <tests/faults/faults.tsv
exit $status
