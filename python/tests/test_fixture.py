"""The shared fixture of raw requests (tests/hosts/requests/) replayed through this package: once
through the binding as the parts were received, once through the ASGI middleware as a server
hands them over (header names in lower case, the body in several messages), each compared with
expected.jsonl, the same file the command-line tool is held to."""

import asyncio
import json
import logging
import os
from pathlib import Path

import pytest

import tessaryn

FIXTURE = Path(os.environ.get("TESSARYN_REQUEST_FIXTURE") or
               Path(__file__).resolve().parents[2] / "tests" / "hosts" / "requests")

if not (FIXTURE / "expected.jsonl").exists():
    pytest.skip(f"no request fixture at {FIXTURE}", allow_module_level=True)

EXPECTED = {e["request"]: e for e in map(json.loads,
                                          (FIXTURE / "expected.jsonl").read_text().splitlines())}


def _lines(raw: bytes, at: int):
    while at < len(raw):
        end = raw.find(b"\n", at)
        end = len(raw) if end < 0 else end
        yield raw[at:end].rstrip(b"\r"), end + 1
        at = end + 1


def parse_http(raw: bytes):
    """One HTTP/1.1 request of the fixture, framed as the command-line tool frames it: chunked
    when it is the last transfer coding, else Content-Length, else the rest of the file."""
    lines = _lines(raw, 0)
    request_line, at = next(lines)
    method, target, _ = request_line.split(b" ", 2)
    headers = []
    for line, at in lines:
        if not line:
            break
        if line[:1] in (b" ", b"\t") and headers:
            headers[-1] = (headers[-1][0], headers[-1][1] + b" " + line.strip())
            continue
        name, _, value = line.partition(b":")
        headers.append((name.strip(), value.strip()))
    else:
        return method, target, headers, b""
    codings = b",".join(v.lower() for n, v in headers if n.lower() == b"transfer-encoding")
    if codings.rsplit(b",", 1)[-1].strip() == b"chunked":
        body, pos = b"", at
        while True:
            end = raw.index(b"\n", pos)
            size, pos = int(raw[pos:end].split(b";")[0].strip(), 16), end + 1
            if size == 0:
                break
            body += raw[pos:pos + size]
            pos = raw.index(b"\n", pos + size) + 1
        return method, target, headers, body
    lengths = [int(v) for n, v in headers if n.lower() == b"content-length"]
    if lengths:
        return method, target, headers, raw[at:at + lengths[0]]
    return method, target, headers, raw[at:] if raw[at:].strip(b"\r\n") else b""


def observed(findings, reasons, limits):
    return {"findings": [[f["label"], f["rule"], f["input_type"], f["score"], f["ids"]]
                         for f in findings],
            "ambiguous": reasons, "truncated": list(limits)}


def expected_of(name):
    want = dict(EXPECTED[name])
    del want["request"]
    return want


NAMES = sorted(p.name for p in FIXTURE.glob("*.http"))
INPUT_TYPES = {t: "".join(w.title() for w in t.name.split("_")) for t in tessaryn.InputType}


def test_fixture_is_complete():
    assert NAMES and set(NAMES) == set(EXPECTED)


@pytest.mark.parametrize("name", NAMES)
def test_binding_replays_the_fixture(lib, name):
    method, target, headers, body = parse_http((FIXTURE / name).read_bytes())
    with tessaryn.RequestChecker(lib).evaluate(method, target, headers, body) as result:
        findings = [{"label": f.label, "rule": f.rule_id, "input_type": INPUT_TYPES[f.input_type],
                     "score": f.score, "ids": list(f.matches)} for f in result.findings]
        assert observed(findings, result.reasons, result.limits) == expected_of(name)


class Records(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record.tessaryn)


@pytest.mark.parametrize("name", NAMES)
def test_asgi_middleware_replays_the_fixture(lib, name):
    """What an ASGI server hands over: lower-case names, the body in 1000-byte messages."""
    method, target, headers, body = parse_http((FIXTURE / name).read_bytes())
    path, _, query = target.partition(b"?")
    logger = logging.getLogger(f"tessaryn.fixture.{name}")
    handler = Records()
    logger.addHandler(handler)
    logger.propagate = False
    reached = []

    async def app(scope, receive, send):
        got, more = b"", True
        while more:
            message = await receive()
            got += message.get("body", b"")
            more = message.get("more_body", False)
        reached.append(got)
        await send({"type": "http.response.start", "status": 200, "headers": []})
        await send({"type": "http.response.body", "body": b""})

    chunks = [body[i:i + 1000] for i in range(0, len(body), 1000)] or [b""]
    messages = [{"type": "http.request", "body": c, "more_body": i < len(chunks) - 1}
                for i, c in enumerate(chunks)]

    async def receive():
        return messages.pop(0) if messages else {"type": "http.disconnect"}

    async def send(message):
        pass

    scope = {"type": "http", "method": method.decode(), "path": path.decode("latin-1"),
             "raw_path": path, "query_string": query, "root_path": "",
             "headers": [(n.lower(), v) for n, v in headers], "client": ("127.0.0.1", 5000)}
    middleware = tessaryn.asgi.Middleware(app, mode="monitor", library=lib, logger=logger,
                                          environ={})
    asyncio.run(middleware(scope, receive, send))
    logger.removeHandler(handler)
    assert reached == [body]  # the application got the body as sent
    want = expected_of(name)
    if not (want["findings"] or want["ambiguous"] or want["truncated"]):
        assert handler.records == []
        return
    (record,) = handler.records
    assert observed(record["findings"], record["ambiguous"], record["limits"]) == want
