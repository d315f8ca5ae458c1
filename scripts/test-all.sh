#!/usr/bin/env bash
# Builds everything and runs all our tests: formatting, Linux with GCC and
# Clang, the Windows build under Wine, the sanitizer builds, the checks of
# the machine-readable reports, of the Windows build in a console and of the
# release archives. Stops at the first failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/lib.sh
ensure_packages "${BASE_PACKAGES[@]}" clang clang-format libclang-rt-14-dev g++-mingw-w64-x86-64-posix wine64 \
  jq libxml2-utils python3-junitparser tmux

step "formatting"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

for preset in linux linux-clang windows asan tsan; do
  step "build and test: $preset"
  cmake --workflow --preset "$preset"
done

step "machine-readable reports and colour"
scripts/check-reports.sh build/linux/bin/handoff_integration
scripts/check-colour.sh build/linux/bin/demo_suite

step "the Windows build in a console: text, Ctrl-C, closing"
scripts/check-windows-console.sh build/windows

# The release archives, each a step of its own.
scripts/check-archives.sh linux windows

step "bounded fuzzing"
scripts/fuzz.sh

step "bounded stress under load (Linux and Wine, then Ctrl-C)"
scripts/stress.sh 40 6

step "all tests passed"
