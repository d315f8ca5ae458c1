#!/usr/bin/env bash
# Starts or ends the Wine session in which a Windows build's tests run: its
# wineserver and the system processes that Wine starts with the first program
# of a session (services.exe, winedevice.exe, plugplay.exe, svchost.exe).
# CTest runs "start" before the build's tests and "stop" after them.
#
# Wine gives the server and those processes the standard error of the program
# that started the session, and they keep it until the session ends. When that
# program is a test, CTest sees its output pipe open after the program ended,
# for as long as any other test keeps the session alive, and times the test
# out with its whole report printed. Started here, with its output sent
# nowhere, the session holds no test's pipe.
#
# Usage: wine-session.sh start|stop BUILD_DIR
set -euo pipefail
action=$1
build_dir=$(cd "$2" && pwd)
scripts=$(cd "$(dirname "$0")" && pwd)
source "$scripts/lib.sh"
export WINEPREFIX=${WINEPREFIX:-$build_dir/wineprefix}
wine=$(find_wine)
[ -n "$wine" ] || { echo "wine-session.sh: Wine is not installed" >&2; exit 127; }
server=$(dirname "$wine")/wineserver
[ -x "$server" ] || server=$(command -v wineserver)

case $action in
  start)
    # The server needs the prefix: a first program makes it where it is
    # missing.
    if [ ! -d "$WINEPREFIX" ]; then
      "$scripts/wine-run.sh" "$build_dir/bin/handoff_integration.exe" --list </dev/null >/dev/null 2>&1 || true
    fi
    # A session left by that program or by the build (its listing of the
    # cases) may still be making the prefix and holds their output: it ends
    # first.
    timeout 120 "$server" -w || true
    # Lives on 30 seconds after its last program, so that the session does not
    # end (and start again from a test) between two tests; "stop" ends it.
    "$server" -p30 </dev/null >/dev/null 2>&1
    # The first program starts the system processes, with no output of a test.
    "$scripts/wine-run.sh" "$build_dir/bin/handoff_integration.exe" --list </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$server" -k </dev/null >/dev/null 2>&1 || true
    timeout 60 "$server" -w || true
    ;;
  *)
    echo "usage: wine-session.sh start|stop BUILD_DIR" >&2
    exit 2
    ;;
esac
