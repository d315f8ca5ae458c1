#!/usr/bin/env bash
# A build with the Unix Makefiles generator (each target compiled in its own
# build directory, through ccache where it is installed) names failure
# places relative to the project root, as the preset builds (Ninja) do.
# Usage: check-makefiles-places.sh [BUILD_DIR]   (default: build/makefiles)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/makefiles}
cmake -S "$root" -B "$build" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target demo_suite handoff_integration quib quib_recorder -j "$(nproc)" >/dev/null
places=$( (TOOL_EXE_PATH=/bin/false "$build/bin/handoff_integration" --exact trampoline_forwards_to_new_binary \
  contract_trampoline_runs_installed_copy; "$build/bin/demo_suite" fails_check) 2>&1 | grep "panicked at" || true)
echo "$places"
[ "$(echo "$places" | grep -c "panicked at")" -eq 3 ] || { echo "FAIL: expected three failure places" >&2; exit 1; }
if echo "$places" | grep -vqE "panicked at tests/(handoff_integration|demo)/[a-z_]+\.cpp:[0-9]+:[0-9]+:$"; then
  echo "FAIL: a failure place is not relative to the project root" >&2
  exit 1
fi
echo "failure places relative to the project root: ok"
