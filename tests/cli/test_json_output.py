"""The tool's --json output against its schema, and the behaviours golden files cannot show well:
the reproductions of problems seen with real traffic, errors that leave other files reported,
and the progress line that appears only on a terminal.

Run with Debian's interpreter (python3-jsonschema, python3-pytest):
    TESSARYN_CLI=build/default/tessaryn /usr/bin/python3 -m pytest tests/cli/test_json_output.py
"""
import json
import os
import pty
import re
import subprocess
from pathlib import Path

import jsonschema
import pytest

ROOT = Path(__file__).resolve().parents[2]
TOOL = os.environ.get("TESSARYN_CLI", str(ROOT / "build/default/tessaryn"))
SCHEMA = json.loads((ROOT / "tools/tessaryn/output.schema.json").read_text())
VALIDATOR = jsonschema.Draft7Validator(SCHEMA)
EXAMPLES = ROOT / "examples/requests"
ATTACK = "<script>alert(1)</script>"


def run(*args, stdin=b""):
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, cwd=ROOT,
                          env={**os.environ, "NO_COLOR": "1"}, timeout=60)


def records(*args, stdin=b"", status=None):
    """Runs a command with --json; every line of its output must be a record the schema accepts."""
    done = run(args[0], "--json", *args[1:], stdin=stdin)
    if status is not None:
        assert done.returncode == status, done.stdout + done.stderr
    lines = done.stdout.decode().splitlines()
    out = []
    for line in lines:
        record = json.loads(line)
        errors = sorted(VALIDATOR.iter_errors(record), key=str)
        assert not errors, f"{line}\n{errors[0]}"
        out.append(record)
    return out


def findings(recs):
    return [(r.get("label"), r["rule"]) for r in recs if r["type"] == "finding"]


# Every command in JSON mode: (arguments, exit status, record types expected).
COMMANDS = [
    (["eval", "1' OR '1'='1' --", "Ana"], 1, {"finding"}),
    (["eval", "--type", "HeaderValue", "--rules", "cmd-injection", "x; cat /etc/passwd"], 1, {"finding"}),
    (["json", "tests/cli/cases/body.json"], 1, {"finding"}),
    (["json", "tests/cli/cases/malformed_body.json"], 2, {"error"}),
    (["form", "q=cat%20/etc/passwd&name=bob"], 1, {"finding"}),
    (["header", "User-Agent", "Mozilla/5.00 (Nikto/2.1.6) (Evasions:None)"], 1, {"finding"}),
    (["sql", "--db", "mysql", "--query", "SELECT * FROM t WHERE n = 'bob' OR '1'='1'", "--input", "bob' OR '1'='1"], 1, {"check"}),
    (["sql", "--query", "SELECT * FROM t WHERE n = 'bob'", "--span", "27:3"], 0, {"check"}),
    (["cmd", "--command", "ping -c 1 127.0.0.1; id", "--input", "127.0.0.1; id"], 1, {"check"}),
    (["chain", "ls -la; id"], 1, {"check"}),
    (["chain", "ls -la"], 0, {"check"}),
    (["dangerous-path", "cat /etc/shadow"], 1, {"check"}),
    (["file-path", "--custom-code", "/var/www/html/../../../etc/passwd"], 1, {"check"}),
    (["method", "FOO"], 1, {"check"}),
    (["method", "G\xffT"], 2, {"error"}),
    (["scan", "--timing", "examples/requests"], 1, {"check", "finding", "timing"}),
    (["scan", "tests/cli/cases/truncated.http"], 2, {"error"}),
]


@pytest.mark.parametrize("args,status,types", COMMANDS, ids=[" ".join(c[0])[:40] for c in COMMANDS])
def test_every_command_writes_records_the_schema_accepts(args, status, types):
    args = [a.encode("latin-1") if "\xff" in a else a for a in args]
    recs = records(*args, status=status)
    assert {r["type"] for r in recs} == types
    assert all(r["command"] == args[0] for r in recs)


def test_schema_rejects_records_the_tool_must_not_write():
    good = {"type": "finding", "command": "scan", "source": "a.http", "request": 1, "label": "query id",
            "value": "1", "input_type": "ParameterValue", "rule": "sql-injection", "score": 90,
            "matches": [], "repaired": False}
    assert VALIDATOR.is_valid(good)
    for broken in ({**good, "rule": "sqli"}, {**good, "request": 0}, {**good, "label": "id"},
                   {k: v for k, v in good.items() if k != "repaired"}, {**good, "extra": 1},
                   {"type": "check", "command": "chain", "check": "chained-command", "text": "a;b", "found": True}):
        assert not VALIDATOR.is_valid(broken), broken


def test_one_bad_byte_does_not_hide_the_injection_next_to_it():
    raw = (EXAMPLES / "attack_sqli.http").read_bytes().replace(b"&view=list ", b"&view=list&z=%ff ")
    recs = records("scan", "-", stdin=raw, status=1)
    assert ("query id", "sql-injection") in findings(recs)
    # And a value that had bad bytes is evaluated and says so.
    recs = records("eval", b"\xff<script>alert(1)</script>", status=1)
    assert [(r["label"], r["repaired"], r["value"]) for r in recs] == [("value 1", True, "\ufffd" + ATTACK)]


def test_repair_replaces_each_maximal_subpart_once():
    # E1 80 is a truncated three-byte sequence: one U+FFFD; C0 and 80 are each invalid alone.
    recs = records("eval", b"\xe1\x80<script>alert(1)</script>\xc0\x80", status=1)
    assert recs[0]["value"] == "\ufffd" + ATTACK + "\ufffd\ufffd"


def test_chunked_body_is_decoded_before_it_is_read_as_a_form():
    recs = records("scan", str(EXAMPLES / "attack_chunked_form.http"), status=1)
    found = [r for r in recs if r["type"] == "finding"]
    assert {r["label"] for r in found} == {"form q"}
    assert found[0]["value"] == "report.pdf; cat /etc/passwd"


def test_content_length_frames_the_body_and_what_follows_is_the_next_request():
    recs = records("scan", "tests/cli/cases/pipelined.http", status=1)
    checks = [(r["request"], r["method"]) for r in recs if r["type"] == "check"]
    assert checks == [(1, "POST"), (2, "GET")]
    assert [(r["request"], r["label"]) for r in recs if r["type"] == "finding"] == [(2, "query fmt\nname")]


def test_multipart_field_and_file_names_are_evaluated_but_file_contents_are_not():
    boundary = "b0undary"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\n{ATTACK}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"shell.php\"\r\n"
            f"Content-Type: text/html\r\n\r\n{ATTACK}\r\n--{boundary}--\r\n").encode()
    raw = (f"POST /up HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=\"{boundary}\"\r\n"
           f"Content-Length: {len(body)}\r\n\r\n").encode() + body
    recs = records("scan", "-", stdin=raw, status=1)
    found = [(r["label"], r["input_type"], r["rule"]) for r in recs if r["type"] == "finding"]
    assert found == [("multipart comment", "ParameterValue", "reflected-xss"),
                     ("multipart file name upload", "MultipartName", "unsafe-file-upload")]


def test_json_labels_cannot_collide():
    body = json.dumps({"a.b": ATTACK, "a": {"b": ATTACK, "c d": [ATTACK]}, 'q"': ATTACK}).encode()
    recs = records("json", "-", stdin=body, status=1)
    assert [r["label"] for r in recs] == ['json $["a.b"]', "json $.a.b", 'json $.a["c d"][0]', 'json $["q\\""]']
    recs = records("json", "-", stdin=b'{"x": {"__proto__": 1}}', status=1)
    assert [r["label"] for r in recs] == ["json key $.x.__proto__"]


def test_a_bad_file_is_an_error_record_and_the_others_are_still_reported():
    recs = records("scan", str(EXAMPLES / "attack_sqli.http"), "missing.http", str(EXAMPLES / "attack_bot.http"),
                   status=2)
    assert [(r["type"], Path(r["source"]).name) for r in recs if r["type"] != "finding"] == [
        ("check", "attack_sqli.http"), ("error", "missing.http"), ("check", "attack_bot.http")]
    assert {r["rule"] for r in recs if r["type"] == "finding"} == {"sql-injection", "bot-blocker"}


def test_har_gives_every_entry_and_directories_are_walked(tmp_path):
    nested = tmp_path / "a" / "b"
    nested.mkdir(parents=True)
    (nested / "session.har").write_bytes((EXAMPLES / "browser_session.har").read_bytes())
    (tmp_path / "a" / "one.http").write_bytes((EXAMPLES / "attack_xss.http").read_bytes())
    (tmp_path / "notes.txt").write_text("not a request")
    recs = records("scan", str(tmp_path), status=1)
    checks = [(Path(r["source"]).name, r["request"]) for r in recs if r["type"] == "check"]
    assert checks == [("session.har", 1), ("session.har", 2), ("session.har", 3), ("one.http", 1)]
    assert ('json $.profile["display.name"]', "reflected-xss") in findings(recs)


def test_a_har_entry_without_a_request_does_not_hide_the_others():
    har = json.dumps({"log": {"entries": [
        {"request": {"method": "GET", "url": "https://x.example/?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E"}},
        {"response": {}}, 5]}}).encode()
    recs = records("scan", "-", stdin=har, status=2)
    assert [(r["type"], r.get("request")) for r in recs] == [("check", 1), ("finding", 1), ("error", 2), ("error", 3)]


def test_har_with_bad_bytes_is_read_and_its_values_flagged():
    har = (EXAMPLES / "browser_session.har").read_bytes().replace(b"/api/profile", b"/api/pro\xfffile?x=..%2F..%2Fetc%2Fpasswd")
    recs = records("scan", "-", stdin=har, status=1)
    path = [r for r in recs if r["type"] == "finding" and r["label"] == "query x"]
    assert path and not path[0]["repaired"]
    assert any(r["type"] == "check" and "\ufffd" in r["target"] for r in recs)


def test_eval_labels_each_value_and_double_dash_ends_options():
    recs = records("eval", "Ana", "--", "--1' OR 1=1 --", "--json", status=1)
    assert {(r["label"], r["value"]) for r in recs} == {("value 2", "--1' OR 1=1 --")}
    recs = records("eval", stdin=b"Ana\n" + ATTACK.encode() + b"\r\n", status=1)
    assert {r["label"] for r in recs} == {"line 2"}


@pytest.mark.parametrize("args,message", [
    (["sql", "--query", "SELECT 1", "--span", "5:100"], "tessaryn sql: --span 5:100 goes past the end of the query (8 characters)"),
    (["cmd", "--command", "ls", "--span", "0:3"], "tessaryn cmd: --span 0:3 goes past the end of the command (2 characters)"),
    (["json", "/tmp"], "tessaryn json: /tmp: is a directory"),
    (["eval", "--rules", "nope", "x"], "tessaryn eval: unknown rule: 'nope'"),
    (["eval", "-x"], "tessaryn eval: The following argument was not expected: -x"),
    (["method", "G\xffT"], "tessaryn method: Failed to convert method string"),
])
def test_errors_name_the_command_and_say_what_is_wrong(args, message):
    args = [a.encode("latin-1") if "\xff" in a else a for a in args]
    done = run(*args)
    assert done.returncode == 2
    assert done.stderr.decode().startswith(message)
    assert b"ParseError" not in done.stderr and done.stdout == b""


def test_version_is_the_library_header_version():
    header = (ROOT / "include/tessaryn_c.h").read_text()
    version = re.search(r'#define TESSARYN_VERSION_STRING "([^"]+)"', header).group(1)
    assert run("--version").stdout.decode() == f"tessaryn {version}\n"


@pytest.mark.parametrize("command", ["eval", "json", "form", "header", "sql", "cmd", "chain", "dangerous-path",
                                     "file-path", "method", "scan"])
def test_every_command_has_help(command):
    done = run(command, "--help")
    assert done.returncode == 0
    assert f"Usage: tessaryn {command} [OPTIONS]" in done.stdout.decode()
    assert "--json" in done.stdout.decode()


def test_progress_only_on_a_terminal():
    files = [str(EXAMPLES / "attack_sqli.http"), str(EXAMPLES / "ordinary_search.http")]
    piped = run("scan", *files)
    assert piped.stderr == b""
    leader, follower = pty.openpty()
    try:
        done = subprocess.run([TOOL, "scan", *files], stdout=subprocess.PIPE, stderr=follower, cwd=ROOT,
                              env={**os.environ, "NO_COLOR": "1"}, timeout=60)
        os.close(follower)
        follower = None
        seen = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)
    assert b"[1/2] " in seen and b"[2/2] " in seen
    assert done.stdout == piped.stdout
