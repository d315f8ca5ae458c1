#!/usr/bin/env bash
# Hostile surroundings that need privileges, tried by hand (as root, on Linux):
# a tool that bind-mounts a directory into its home, a tool that takes the
# rights of its home away from a user without CAP_DAC_OVERRIDE, a process
# limit, a temporary directory mounted noexec, /proc hidden, and a run killed
# with SIGKILL. Each scenario prints what happened; the script fails when one
# of them is not what docs/running.md promises (How a run ends).
# Usage: edges-by-hand.sh [BUILD_BIN]   (default build/linux/bin)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/linux/bin}" && pwd)
suite=$bin/handoff_integration
[ "$(id -u)" = 0 ] || { echo "edges-by-hand.sh: run as root" >&2; exit 2; }
work=$(mktemp -d)
chmod 755 "$work"
trap 'umount -R "$work"/* 2>/dev/null; rm -rf "$work"' EXIT
failures=0
verdict() { # verdict NAME CONDITION-STATUS DETAIL
  if [ "$2" = 0 ]; then echo "ok    $1: $3"; else echo "FAIL  $1: $3"; failures=$((failures + 1)); fi
}
sandboxes() { find "$1" -mindepth 1 -maxdepth 1 -name '.tmp*' | wc -l; }

# 1. A tool that bind-mounts a directory of someone else's into its home.
mkdir -p "$work/victim" "$work/t1" "$work/tools"
for i in $(seq 100); do echo keep >"$work/victim/f$i"; done
cat >"$work/tools/quib" <<TOOL
#!/bin/sh
mkdir -p "\$HOME/m" && mount --bind "$work/victim" "\$HOME/m"
exit 0
TOOL
chmod 755 "$work/tools/quib"
err=$(unshare -m --propagation private env TMPDIR="$work/t1" TOOL_EXE_PATH="$work/tools/quib" \
  "$suite" -q --exact handoff_none_when_manifest_missing_passes_through 2>&1 >/dev/null)
kept=$(ls "$work/victim" | wc -l)
grep -q "  left: another file system is mounted at " <<<"$err"
verdict "bind mount in a sandbox" $(( kept == 100 && $? == 0 ? 0 : 1 )) "$kept of 100 files kept; warning: $(grep -c 'left:' <<<"$err") mount named"
err=$(TMPDIR="$work/t1" "$suite" -q --exact extract_from_valid_manifest 2>&1 >/dev/null)
verdict "the next run removes that sandbox" $(( $(sandboxes "$work/t1") == 0 ? 0 : 1 )) "${err:-nothing said}"

# 2. chmod 000 on the home and a sub-directory, by a user without the right to ignore it.
mkdir -p "$work/t2"
cat >"$work/tools/quib" <<'TOOL'
#!/bin/sh
mkdir -p "$HOME/a/b" && chmod 000 "$HOME/a/b" "$HOME/a" "$HOME"
exit 0
TOOL
setpriv --inh-caps=-dac_override,-dac_read_search,-fowner --bounding-set=-dac_override,-dac_read_search,-fowner \
  env TMPDIR="$work/t2" TOOL_EXE_PATH="$work/tools/quib" "$suite" -q handoff_none trampoline >/dev/null 2>"$work/err2"
verdict "chmod 000 on the home" $(( $(sandboxes "$work/t2") == 0 ? 0 : 1 )) "$(sandboxes "$work/t2") sandboxes left, $(grep -c warning "$work/err2") warnings"

# 3. A process limit for an ordinary user: no crash, every failure names the limit.
mkdir -p "$work/t3" && chmod 777 "$work/t3"
for n in 2 6 64; do
  setpriv --reuid=65534 --regid=65534 --clear-groups bash -c \
    "ulimit -u $n; TMPDIR='$work/t3' '$suite' -q --skip contract_ >'$work/t3/out' 2>&1; echo \$? >'$work/t3/status'" 2>/dev/null
  status=$(cat "$work/t3/status" 2>/dev/null || echo none)
  blamed=$(grep -a 'panicked' -A1 "$work/t3/out" | grep -av 'panicked\|^--' | grep -acv 'Resource temporarily unavailable\|failed to start the thread' || true)
  verdict "ulimit -u $n as nobody" $(( (status == 0 || status == 101) && blamed == 0 ? 0 : 1 )) \
    "status $status, $blamed failures that do not name the limit, $(sandboxes "$work/t3") sandboxes left"
done

# 4. A temporary directory mounted noexec, and /proc hidden.
out=$(unshare -m --propagation private sh -c "mkdir -p '$work/nx' && mount -t tmpfs -o noexec none '$work/nx' &&
  TMPDIR='$work/nx' '$suite' --exact trampoline_forwards_to_new_binary" 2>&1)
grep -q "mounted without permission to run programs (noexec)" <<<"$out"
verdict "TMPDIR mounted noexec" $? "$(grep -o 'the temporary directory.*' <<<"$out" | head -1)"
out=$(unshare -m --propagation private sh -c "mount -t tmpfs none /proc && '$suite' --list --exact extract_from_valid_manifest; '$suite' --bogus" 2>&1)
grep -q '^extract_from_valid_manifest: test' <<<"$out" && grep -q "^error: Unrecognized option: 'bogus'" <<<"$out"
verdict "/proc hidden" $? "$(tr '\n' ' ' <<<"$out")"

# 5. A run killed with SIGKILL, then the next run.
mkdir -p "$work/t5"
cat >"$work/tools/quib" <<'TOOL'
#!/bin/sh
sleep 30
TOOL
TMPDIR="$work/t5" TOOL_EXE_PATH="$work/tools/quib" "$suite" -q --test-threads 4 >/dev/null 2>&1 &
pid=$!
sleep 1.5
kill -KILL $pid
wait $pid 2>/dev/null
left=$(sandboxes "$work/t5")
pkill -KILL -f "^/bin/sh $work/tools/quib" 2>/dev/null
err=$(TMPDIR="$work/t5" "$suite" -q --exact extract_from_valid_manifest 2>&1 >/dev/null)
verdict "leftovers of a killed run" $(( $(sandboxes "$work/t5") == 0 ? 0 : 1 )) "$left left by the killed run; next run: ${err:-nothing said}"

[ $failures = 0 ] || { echo "$failures scenario(s) failed" >&2; exit 1; }
