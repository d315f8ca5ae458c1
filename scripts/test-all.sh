#!/usr/bin/env bash
# Builds everything and runs all our tests: formatting, Linux with GCC and
# Clang, the Windows build under Wine, the sanitizer builds, the checks of
# the machine-readable reports, of the Windows build in a console and of the
# release archives. Stops at the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib.sh

# Every step, here and in the scripts called, is timed; the table of the
# steps ends the output, whether the run passed or not.
QUIB_STEP_LOG=$(mktemp)
export QUIB_STEP_LOG
finish() {
  local status=$?
  step_summary "$status"
  rm -f "$QUIB_STEP_LOG"
  if [ -n "${ccache_before:-}" ]; then
    read -r hits_before misses_before <<<"$ccache_before"
    read -r hits misses <<<"$(ccache_counts)"
    echo "ccache: $((hits - hits_before)) compiles taken from the cache, $((misses - misses_before)) compiled"
  fi
  if [ "$status" -eq 0 ]; then echo "== all tests passed"; else echo "== failed (status $status)"; fi
}
trap finish EXIT

step "packages"
ensure_packages "${BASE_PACKAGES[@]}" ccache clang clang-format libclang-rt-14-dev g++-mingw-w64-x86-64-posix wine64 \
  jq libxml2-utils python3-junitparser tmux
ccache_before=$(ccache_counts)

step "formatting"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

# What the workflow presets do, in steps of their own: configure, build, test.
for preset in linux linux-clang windows asan tsan; do
  step "configure and build: $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  step "test: $preset"
  ctest --preset "$preset"
done

step "machine-readable reports and colour"
scripts/check-reports.sh build/linux/bin/handoff_integration
scripts/check-colour.sh build/linux/bin/demo_suite

step "failure places in a Makefiles build"
scripts/check-makefiles-places.sh build/makefiles

step "the Windows build in a console: text, Ctrl-C, closing"
scripts/check-windows-console.sh build/windows

# The release archives, each a step of its own.
scripts/check-archives.sh linux windows

step "bounded fuzzing"
scripts/fuzz.sh

step "bounded stress under load (Linux and Wine, then Ctrl-C)"
scripts/stress.sh 40 6
