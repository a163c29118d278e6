#!/usr/bin/env python3
"""Replays the shared request fixture through the command-line tool: each request of
tests/hosts/requests/ scanned with --json, its findings and reading flags compared with
expected.jsonl. `--write` rewrites expected.jsonl from what the tool says (review the diff)."""

import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REQUESTS = os.path.join(HERE, "requests")
EXPECTED = os.path.join(REQUESTS, "expected.jsonl")


def observed(cli, name):
    run = subprocess.run([cli, "scan", "--json", os.path.join(REQUESTS, name)],
                         capture_output=True, check=False)
    if run.returncode not in (0, 1):
        raise SystemExit(f"{name}: tessaryn exited {run.returncode}: {run.stderr.decode()}")
    line = {"request": name, "findings": [], "ambiguous": None, "truncated": []}
    for raw in run.stdout.decode().splitlines():
        record = json.loads(raw)
        if record["type"] == "finding":
            line["findings"].append([record["label"], record["rule"], record["input_type"],
                                     record["score"], record["matches"]])
        elif record["type"] == "check" and record["check"] == "request-reading":
            line["ambiguous"] = record.get("ambiguous")
            line["truncated"] = record.get("truncated", [])
        elif record["type"] == "check" and record["check"] == "method-tampering":
            if record["found"]:
                line["findings"].append(["method", "method-tampering", "Method", 90.0, []])
        elif record["type"] == "error":
            raise SystemExit(f"{name}: {record}")
    return line


def main():
    cli = os.environ.get("TESSARYN_CLI") or sys.argv[1]
    names = sorted(n for n in os.listdir(REQUESTS) if n.endswith(".http"))
    lines = [observed(cli, n) for n in names]
    if "--write" in sys.argv:
        with open(EXPECTED, "w", encoding="utf-8") as f:
            for line in lines:
                f.write(json.dumps(line, ensure_ascii=False) + "\n")
        return 0
    with open(EXPECTED, encoding="utf-8") as f:
        expected = {e["request"]: e for e in map(json.loads, f)}
    failures = 0
    for line in lines:
        want = expected.get(line["request"])
        if want != line:
            failures += 1
            print(f"MISMATCH {line['request']}\n  expected {want}\n  observed {line}")
    for name in set(expected) - {l["request"] for l in lines}:
        failures += 1
        print(f"MISSING request file for {name}")
    print(f"{len(lines)} requests, {failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
