#!/usr/bin/env bash
# The Windows build in a console, as its users run it. Wine gives a program a
# console when it runs in a pseudo-terminal: here a window of a tmux server of
# our own, whose screen is read back.
# - Text outside ASCII shows as written, whatever the console's code page: on
#   standard output (the report, with and without colour; the help) and on
#   standard error.
# - Ctrl-C in the console stops the tools, removes the sandboxes and ends the
#   run with the Ctrl-C status; closing the console leaves no tool running
#   and no sandbox.
# Usage: check-windows-console.sh BUILD_DIR   (the windows preset's build tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
bin=$build/bin
export WINEPREFIX=$build/wineprefix
socket=quib-console-$$
work=$(mktemp -d)
source "$root/scripts/lib.sh"
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  # A run that hung keeps its Wine processes: end every one of this prefix,
  # and what Wine forked to start a program and never turned into it (after
  # a Ctrl-C that came while it started one, such a fork can wait for ever).
  "$(dirname "$(find_wine)")/wineserver" -k 2>/dev/null || true
  pkill -KILL -f "^$bin/handoff_integration.exe" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "console check failed: $*" >&2
  [ ! -e "$work/screen" ] || { echo "--- the console showed:" >&2; cat "$work/screen" >&2; }
  exit 1
}

# The Windows form of a path of this machine, as Wine sees it.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# A tool with a name outside ASCII: the probe, which first says $PROBE_SAY
# on both outputs and sleeps $PROBE_SLEEP_MS, whatever it is asked.
tool_dir="$work/été 日本"
mkdir -p "$tool_dir"
cp "$bin/probe.exe" "$tool_dir/quib.exe"
tool=$(windows_path "$tool_dir/quib.exe")

# One tmux server, 250 columns wide so that no line wraps; a window stays
# after its command has ended so that its screen can be read.
tmux -L "$socket" new-session -d -s checks -x 250 -y 200 -n idle "sleep 100000"
tmux -L "$socket" set-option -g remain-on-exit on
tmux -L "$socket" set-option -g history-limit 10000

# start NAME SETTINGS... -- ARGS...: runs the suite with these settings in a
# console window of its own; its status lands in $work/NAME.status.
start() {
  local name=$1
  shift
  local settings=()
  while [ "$1" != -- ]; do
    settings+=("$(printf '%q' "$1")")
    shift
  done
  shift
  local args=()
  for arg in "$@"; do args+=("$(printf '%q' "$arg")"); done
  tmux -L "$socket" new-window -d -t checks -n "$name" \
    "env LANG=C.UTF-8 NO_COLOR= ${settings[*]} $root/scripts/wine-run.sh $bin/handoff_integration.exe ${args[*]}; echo \$? >$work/$name.status"
}

# screen NAME: what the console window NAME shows, lines joined where they wrapped.
screen() { tmux -L "$socket" capture-pane -p -J -S - -t "checks:$1" >"$work/screen"; }
screen_with_colours() { tmux -L "$socket" capture-pane -p -e -J -S - -t "checks:$1" >"$work/screen"; }

# finish NAME: waits up to two minutes for NAME to end; prints its status.
finish() {
  local waited=0
  until [ -s "$work/$1.status" ] || [ $waited -ge 1200 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  [ -s "$work/$1.status" ] || { screen "$1"; fail "$1 did not end within two minutes"; }
  cat "$work/$1.status"
}

# shows NAME TEXT...: the console of NAME shows each TEXT.
shows() {
  local name=$1
  shift
  screen "$name"
  for text in "$@"; do
    grep -qF -- "$text" "$work/screen" || fail "$name: the console does not show: $text"
  done
}

# Standard error: a refused option, and a tool that is not there.
start refused -- --été
start missing TOOL_EXE_PATH="$(windows_path "$tool_dir/missing.exe")" --
# Standard output: the help names the tool; a failed report quotes what the
# tool said, coloured and not.
start help TOOL_EXE_PATH="$tool" -- --help
start coloured TOOL_EXE_PATH="$tool" PROBE_SAY="said: été 日本" -- --color always contract_guard_stops_every_hand_over
start plain TOOL_EXE_PATH="$tool" PROBE_SAY="said: été 日本" -- --color never contract_guard_stops_every_hand_over

[ "$(finish refused)" = 101 ] || fail "refused: status $(cat "$work/refused.status")"
shows refused "error: Unrecognized option: 'été'"
[ "$(finish missing)" = 101 ] || fail "missing: status $(cat "$work/missing.status")"
shows missing "été 日本\\missing.exe"
[ "$(finish help)" = 0 ] || fail "help: status $(cat "$work/help.status")"
shows help "été 日本\\quib.exe"
for name in coloured plain; do
  [ "$(finish $name)" = 101 ] || fail "$name: status $(cat "$work/$name.status")"
  shows $name "stderr: said: été 日本" "test contract_guard_stops_every_hand_over ... FAILED"
done
screen_with_colours coloured
grep -qF $'\e[31mFAILED' "$work/screen" || fail "coloured: FAILED is not red"
screen_with_colours plain
! grep -qF $'\e[31m' "$work/screen" || fail "plain: coloured with --color never"
echo "ok: text outside ASCII shows as written in a console, on standard output and error, with and without colour"

# Endings. The tools never end by themselves; the run's sandboxes lie in the
# prefix's temporary directory.
temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
leftovers() { find "$temp" -mindepth 1 -maxdepth 1 \( -name '.tmp*' -o -name '.handoff_integration-run-*' \) | wc -l; }
tools_running() { pgrep -fc 'été 日本.quib\.exe' || true; }
[ "$(leftovers)" -eq 0 ] || fail "sandboxes of an earlier run in $temp"

# wait_running NAME: until the console shows the run going on, then a moment.
wait_running() {
  local waited=0
  until screen "$1" && grep -q '^running [0-9]* tests' "$work/screen"; do
    [ $waited -lt 600 ] || fail "$1 did not start its cases"
    sleep 0.1
    waited=$((waited + 1))
  done
  until [ "$(tools_running)" -gt 0 ] || [ $waited -ge 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  sleep 1
}

start ctrl-c TOOL_EXE_PATH="$tool" PROBE_SLEEP_MS=600000 -- --test-threads 4
wait_running ctrl-c
[ "$(tools_running)" -gt 0 ] || fail "ctrl-c: no tool was running"
tmux -L "$socket" send-keys -t checks:ctrl-c C-c
status=$(finish ctrl-c)
# 0xC000013A, of which a POSIX parent sees the low byte.
[ "$status" = 58 ] || fail "ctrl-c: status $status, not the Ctrl-C status"
shows ctrl-c "error: interrupted by Ctrl-C, "
sleep 1
[ "$(tools_running)" -eq 0 ] || fail "ctrl-c: tools still running"
[ "$(leftovers)" -eq 0 ] || fail "ctrl-c: sandboxes left in $temp"
echo "ok: Ctrl-C in a console stops the tools, removes the sandboxes and ends with the Ctrl-C status"

start close TOOL_EXE_PATH="$tool" PROBE_SLEEP_MS=600000 -- --test-threads 4
wait_running close
tmux -L "$socket" kill-window -t checks:close
waited=0
until [ "$(tools_running)" -eq 0 ] || [ $waited -ge 300 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
[ "$(tools_running)" -eq 0 ] || fail "close: tools still running 30 s after the console closed"
echo "ok: closing the console leaves no tool running"
