#!/usr/bin/env bash
# Checks the machine-readable reports of a built suite: each run ends with
# the status it must, every JSON line parses with jq, and every JUnit document
# is one line of well-formed XML that validates against our own schema of its
# exact shape (tests/schemas/junit.xsd) and, where the CI plugins' schema
# shared/schemas/junit-10.xsd lies beside the checkout, against that one too.
# Usage: check-reports.sh BUILD_BIN_DIR/handoff_integration
set -euo pipefail
suite=$1
bin=$(dirname "$suite")
root=$(cd "$(dirname "$0")/.." && pwd)
schemas=("$root/tests/schemas/junit.xsd")
shared_schema="$root/../shared/schemas/junit-10.xsd"
if [ -f "$shared_schema" ]; then
  schemas+=("$shared_schema")
else
  echo "note: $shared_schema not found; validating against our own schema only"
fi
export TEST_ALLOW_UNSTABLE=1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {  # run NAME STATUS PROGRAM ARGS...: keeps stdout in $out/NAME; the run must end with STATUS
  local name=$1 expected=$2 status=0
  shift 2
  "$@" >"$out/$name" 2>"$out/$name.err" || status=$?
  [ "$status" -eq "$expected" ] || { echo "$name: status $status, expected $expected" >&2; exit 1; }
}

# The demo suite has failing cases: status 101.
run suite.json 0 "$suite" -Zunstable-options --format json
run suite.list.json 0 "$suite" -Zunstable-options --format json --list
run demo.json 101 "$bin/demo_suite" -Zunstable-options --format json --show-output
run suite.xml 0 "$suite" -Zunstable-options --format junit
run demo.xml 101 "$bin/demo_suite" -Zunstable-options --format junit --show-output --report-time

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
  for schema in "${schemas[@]}"; do
    xmllint --noout --schema "$schema" "$out/$f" 2>/dev/null || {
      xmllint --noout --schema "$schema" "$out/$f"
      exit 1
    }
  done
  echo "ok: $f: well-formed, valid against ${#schemas[@]} schemas"
done
# Every selected case has its element, the ignored ones with their reasons.
cases=$("$suite" --list | grep -c ': test$')
ignored=$("$suite" --list --ignored | grep -c ': test$')
[ "$(grep -o '<testcase ' "$out/suite.xml" | wc -l)" -eq "$cases" ] || { echo "suite.xml lacks testcase elements" >&2; exit 1; }
grep -q '<skipped message="negative-control: ' "$out/suite.xml" || { echo "suite.xml lacks the skip reason" >&2; exit 1; }
grep -q '<failure message="assertion `left == right` failed" type="assert"/>' "$out/demo.xml" ||
  { echo "demo.xml lacks a failure message" >&2; exit 1; }

# A JUnit consumer (junitparser, as CI dashboards read it) sees what the JSON
# lines of the same run say: the same cases, counts, skip reasons and failures.
run demo.same.xml 101 "$bin/demo_suite" -Zunstable-options --format junit --show-output
run demo.same.json 101 "$bin/demo_suite" -Zunstable-options --format json --show-output
/usr/bin/python3 "$root/scripts/junit_consumer_check.py" "$out/demo.same.xml" "$out/demo.same.json"
/usr/bin/python3 "$root/scripts/junit_consumer_check.py" "$out/suite.xml" "$out/suite.json"
grep -q "failures=\"0\" tests=\"$cases\" skipped=\"$ignored\"" "$out/suite.xml" || { echo "unexpected suite.xml counts" >&2; exit 1; }
