#!/usr/bin/env bash
# Runs the whole suite many times at more threads than it has cases, in a
# shuffled order, while busy loops hold every processor; then interrupts one
# run as a terminal's Ctrl-C does. Fails on any failed case, any sandbox left
# in the temporary directory, any tool process left running, or an
# interruption that does not end the run cleanly.
# Usage: stress.sh [LINUX_RUNS [WINE_RUNS]]   (defaults 200 and 20; 0 skips)
# It runs the binaries of the linux and windows presets: do not rebuild them
# while it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
linux_runs=${1:-200}
wine_runs=${2:-20}
suite_args=(-Z unstable-options --shuffle --test-threads 17 -q)
export TEST_ALLOW_UNSTABLE=1 NO_COLOR=1

busy=()
stop_load() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap stop_load EXIT
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
done

failures=0
note() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Tool processes still running whose command line matches the extended
# regular expression $1 (zombies do not count: they have ended).
tools_running() { ps -eo stat=,args= | awk -v pat="$1" '$1 !~ /^Z/ && $0 ~ pat && !/awk/' || true; }

# stress_platform NAME RUNS TEMP TOOL_PATTERN COMMAND...: the runs, each checked.
stress_platform() {
  local name=$1 runs=$2 temp=$3 pattern=$4
  shift 4
  local i status left started
  started=$(date +%s)
  for i in $(seq "$runs"); do
    status=0
    "$@" "${suite_args[@]}" >"$temp/.out" 2>&1 || status=$?
    [ $status -eq 0 ] || note "$name run $i: status $status: $(grep -v '^$' "$temp/.out" | tail -5)"
    left=$(find "$temp" -mindepth 1 -maxdepth 1 \( -name '.tmp*' -o -name '.handoff_integration-run-*' \) | wc -l)
    [ "$left" -eq 0 ] || note "$name run $i: $left sandboxes left"
    [ -z "$(tools_running "$pattern")" ] || note "$name run $i: tool processes left: $(tools_running "$pattern")"
    find "$temp" -mindepth 1 -maxdepth 1 \( -name '.tmp*' -o -name '.handoff_integration-run-*' \) -exec rm -rf {} +
  done
  echo "$name: $runs runs at --test-threads 17, shuffled, under load: $failures failures so far ($(($(date +%s) - started)) s)"
}

# interrupt_platform NAME TEMP TOOL_PATTERN EXPECTED_STATUS TARGET COMMAND...:
# Ctrl-C during the two-second cases, to the run's process group (TARGET
# "group", as a terminal sends it) or to its process alone ("process"). A run that ended
# before the signal reached it (a very slow start) is tried again.
interrupt_platform() {
  local name=$1 temp=$2 pattern=$3 expected=$4 target=$5
  shift 5
  local status attempt pid waited
  for attempt in 1 2 3; do
    status=0
    # Emptied here, not by the background job's own redirection: that one
    # may come after the first look below, which would then find the header
    # of the stress runs before and signal a run that has not started.
    : >"$temp/.out"
    : >"$temp/.err"
    # A shell that started this script in the background ignores SIGINT, and
    # the runner would rightly keep that; a terminal's run has the default.
    set -m
    env --default-signal=INT "$@" --test-threads 17 >"$temp/.out" 2>"$temp/.err" &
    pid=$!
    set +m
    waited=0
    until grep -q '^running [0-9]* tests' "$temp/.out" || [ $waited -ge 600 ]; do
      sleep 0.05
      waited=$((waited + 1))
    done
    if ! grep -q '^running [0-9]* tests' "$temp/.out"; then
      note "$name interrupted: no header within half a minute: $(cat "$temp/.out" "$temp/.err")"
      kill -KILL -- -"$pid" 2>/dev/null || true
      wait "$pid" || true
      return
    fi
    sleep 0.5
    if ! kill -INT -- "$([ "$target" = group ] && echo "-$pid" || echo "$pid")" 2>/dev/null; then
      wait "$pid" || true
      echo "$name: the run ended before the interruption; again"
      continue
    fi
    # A run that does not end within a minute of the signal is a failure, not a hang of this script.
    waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 1200 ]; do
      sleep 0.05
      waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
      note "$name interrupted: still running a minute after the signal"
      kill -KILL -- -"$pid" 2>/dev/null || true
    fi
    wait "$pid" || status=$?
    break
  done
  sleep 0.5
  [ "$status" -eq "$expected" ] || note "$name interrupted: status $status, expected $expected"
  grep -q '^error: interrupted by ' "$temp/.err" || note "$name interrupted: no interruption line: $(cat "$temp/.err")"
  [ -z "$(find "$temp" -mindepth 1 -maxdepth 1 \( -name '.tmp*' -o -name '.handoff_integration-run-*' \) -print -quit)" ] || note "$name interrupted: sandboxes left"
  [ -z "$(tools_running "$pattern")" ] || note "$name interrupted: tool processes left"
  echo "$name: interrupted with Ctrl-C: status $status, $(grep '^error: interrupted' "$temp/.err" || true)"
}

if [ "$linux_runs" -gt 0 ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target handoff_integration quib >/dev/null
  temp=$(mktemp -d)
  # The tool itself and the copies that cases make in their sandboxes.
  tool_pattern="^[^ ]* ($root/build/linux/bin/quib|$temp/)"
  TMPDIR=$temp stress_platform linux "$linux_runs" "$temp" "$tool_pattern" build/linux/bin/handoff_integration
  TMPDIR=$temp interrupt_platform linux "$temp" "$tool_pattern" 130 group build/linux/bin/handoff_integration
  rm -rf "$temp"
fi

if [ "$wine_runs" -gt 0 ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target handoff_integration quib >/dev/null
  # Wine keeps its own temporary directory in the prefix.
  export WINEPREFIX="$root/build/windows/wineprefix"
  scripts/wine-run.sh build/windows/bin/handoff_integration.exe --list >/dev/null
  temp="$WINEPREFIX/drive_c/users/$(id -un)/Temp"
  mkdir -p "$temp"
  find "$temp" -mindepth 1 -maxdepth 1 \( -name '.tmp*' -o -name '.handoff_integration-run-*' \) -exec rm -rf {} +
  stress_platform wine "$wine_runs" "$temp" 'quib\.exe' scripts/wine-run.sh build/windows/bin/handoff_integration.exe
  # Wine turns SIGINT into the console's Ctrl-C; a process ended by it exits
  # with 0xC000013A, of which a POSIX parent sees the low 8 bits.
  # Wine only: the signal goes to the runner's process alone (Wine makes it
  # the console's Ctrl-C). Sent to the whole group it would also reach the
  # processes that Wine itself has forked and not yet exec'd while starting a
  # tool, and such a process hangs in its signal handler for good.
  interrupt_platform wine "$temp" 'quib\.exe' 58 process scripts/wine-run.sh build/windows/bin/handoff_integration.exe
  rm -f "$temp/.out" "$temp/.err"
fi

if [ $failures -ne 0 ]; then
  echo "stress: $failures failures" >&2
  exit 1
fi
echo "stress: no failure, no sandbox left, no tool process left"
