#!/usr/bin/env bash
# Checks the machine-readable reports of a built suite: every JSON line parses
# with jq, and every JUnit document is well-formed XML that validates against
# the JUnit schema when shared/schemas/junit-10.xsd lies beside the checkout.
# Usage: check-reports.sh BUILD_BIN_DIR/handoff_integration
set -euo pipefail
suite=$1
bin=$(dirname "$suite")
root=$(cd "$(dirname "$0")/.." && pwd)
schema="$root/../shared/schemas/junit-10.xsd"
export TEST_ALLOW_UNSTABLE=1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {  # run NAME PROGRAM ARGS...: keeps stdout in $out/NAME; any status is fine here
  local name=$1
  shift
  "$@" >"$out/$name" 2>"$out/$name.err" || true
}

run suite.json "$suite" -Zunstable-options --format json
run suite.list.json "$suite" -Zunstable-options --format json --list
run demo.json "$bin/demo_suite" -Zunstable-options --format json --show-output
run suite.xml "$suite" -Zunstable-options --format junit
run demo.xml "$bin/demo_suite" -Zunstable-options --format junit --show-output --report-time

for f in suite.json suite.list.json demo.json; do
  lines=$(wc -l <"$out/$f")
  jq -c . "$out/$f" >/dev/null
  [ "$lines" -gt 0 ] || { echo "no JSON lines in $f" >&2; exit 1; }
  echo "ok: $f: $lines lines, each parses"
done
grep -q '"stdout": ".*\\u001b\[31m.*\\u0000' "$out/demo.json" || { echo "demo.json lacks escaped output" >&2; exit 1; }

for f in suite.xml demo.xml; do
  [ "$(wc -l <"$out/$f")" -eq 1 ] || { echo "$f is not one line" >&2; exit 1; }
  xmllint --noout "$out/$f"
  if [ -f "$schema" ]; then
    xmllint --noout --schema "$schema" "$out/$f" 2>&1 | tail -n 1
  else
    echo "note: $schema not found; schema validation skipped"
  fi
  echo "ok: $f: well-formed"
done
grep -q 'failures="0" tests="17" skipped="1"' "$out/suite.xml" || { echo "unexpected suite.xml counts" >&2; exit 1; }
