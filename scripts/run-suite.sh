#!/usr/bin/env bash
# Builds handoff_integration and the bundled stand-in quib for Linux, then runs
# the suite. Arguments go to handoff_integration (filters and options).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib.sh
ensure_packages "${BASE_PACKAGES[@]}"

cmake --preset linux >/dev/null
cmake --build --preset linux --target handoff_integration quib
exec build/linux/bin/handoff_integration "$@"
