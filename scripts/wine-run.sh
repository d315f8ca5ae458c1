#!/usr/bin/env bash
# Runs a Windows executable of this build under Wine: a throwaway prefix inside
# the build tree, no debug chatter, no display, no Mono or Gecko installers.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
exe=$1
shift
if [ -z "${WINEPREFIX:-}" ]; then
  build_dir=$(cd "$(dirname "$exe")/.." && pwd)
  export WINEPREFIX="$build_dir/wineprefix"
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
source "$(dirname "$0")/lib.sh"
wine=$(find_wine)
[ -n "$wine" ] || { echo "wine-run.sh: Wine is not installed" >&2; exit 127; }
exec "$wine" "$exe" "$@"
