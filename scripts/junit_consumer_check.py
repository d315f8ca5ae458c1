#!/usr/bin/python3
"""Reads a JUnit report with junitparser, as CI dashboards do, and compares
what it sees with the JSON lines of the same run: the counts, the names, the
skip reasons and the failure messages.

Usage: junit_consumer_check.py REPORT.xml REPORT.json
"""
import json
import sys

from junitparser import Failure, JUnitXml, Skipped


def main(xml_path, json_path):
    events = [json.loads(line) for line in open(json_path, encoding="utf-8")]
    results = {e["name"]: e for e in events if e["type"] == "test" and e["event"] != "started"}
    summary = [e for e in events if e["type"] == "suite" and e["event"] != "started"][0]

    suite = next(iter(JUnitXml.fromfile(xml_path)))
    cases = list(suite)
    problems = []
    if sorted(c.name for c in cases) != sorted(results):
        problems.append(f"names differ: {sorted(c.name for c in cases)} vs {sorted(results)}")
    # junitparser recounts from the elements; the document's own counts must agree.
    suite.update_statistics()
    for field, expected in (("tests", len(results)), ("failures", summary["failed"]),
                            ("skipped", summary["ignored"])):
        if getattr(suite, field) != expected:
            problems.append(f"{field}: {getattr(suite, field)} counted, {expected} expected")
    for case in cases:
        result = results.get(case.name)
        if result is None:
            continue
        skipped = [r for r in case.result if isinstance(r, Skipped)]
        failed = [r for r in case.result if isinstance(r, Failure)]
        if result["event"] == "ignored":
            reason = result.get("message")
            if len(skipped) != 1 or skipped[0].message != reason:
                problems.append(f"{case.name}: skipped {[s.message for s in skipped]}, expected {reason!r}")
        elif result["event"] == "failed":
            if len(failed) != 1 or not failed[0].message:
                problems.append(f"{case.name}: no failure message")
            # The first line of the message stands in the captured output.
            elif failed[0].message not in result.get("stdout", ""):
                problems.append(f"{case.name}: message {failed[0].message!r} not in its output")
            if case.system_out is not None and "\r" in result.get("stdout", "") and "\r" not in case.system_out:
                problems.append(f"{case.name}: a carriage return was lost")
        elif skipped or failed:
            problems.append(f"{case.name}: passed, but the XML says otherwise")
    for p in problems:
        print(f"junitparser: {p}", file=sys.stderr)
    print(f"ok: junitparser reads {len(cases)} tests, {suite.failures} failures, {suite.skipped} skipped"
          if not problems else "junitparser: the report and the JSON lines disagree")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
