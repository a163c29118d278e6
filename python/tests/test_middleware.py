"""WSGI and ASGI middleware driven directly through their calling conventions: modes, body
replay, exclusions, events and counters. The same middleware behind real servers is in
test_servers.py."""

import asyncio
import io
import json
import logging

import pytest

import tessaryn

SQLI_QUERY = "id=1%27+OR+%271%27%3D%271%27+--"


class Events(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(json.loads(record.getMessage()))


@pytest.fixture
def events():
    handler = Events()
    logger = logging.getLogger("tessaryn.test")
    logger.addHandler(handler)
    logger.propagate = False
    yield logger, handler.records
    logger.removeHandler(handler)


def wsgi_app(environ, start_response):
    body = environ["wsgi.input"].read()
    start_response("200 OK", [("Content-Type", "application/octet-stream")])
    return [body]


def call_wsgi(middleware, method="GET", path="/", query="", body=b"", headers=None,
              chunked=False):
    environ = {"REQUEST_METHOD": method, "PATH_INFO": path, "QUERY_STRING": query,
               "SCRIPT_NAME": "", "wsgi.input": io.BytesIO(body),
               "CONTENT_TYPE": (headers or {}).pop("Content-Type", "")}
    if chunked:
        environ["wsgi.input_terminated"] = True
    else:
        environ["CONTENT_LENGTH"] = str(len(body))
    for name, value in (headers or {}).items():
        environ["HTTP_" + name.upper().replace("-", "_")] = value
    status = []
    chunks = middleware(environ, lambda s, h, exc_info=None: status.append((s, dict(h))))
    out = b"".join(chunks)
    getattr(chunks, "close", lambda: None)()
    return status[0][0], status[0][1], out


@pytest.mark.parametrize("mode, expected", [("monitor", "200 OK"), ("block", "403 Forbidden")])
def test_wsgi_modes(lib, events, mode, expected):
    logger, records = events
    mw = tessaryn.wsgi.Middleware(wsgi_app, mode=mode, library=lib, logger=logger)
    status, headers, body = call_wsgi(mw, query=SQLI_QUERY, headers={"Cookie": "sid=s3cr3t-v4lue"})
    assert status == expected
    if mode == "block":
        answer = json.loads(body)
        assert answer["request_id"] == headers["X-Request-Id"] == records[0]["request_id"]
    event = records[0]
    assert {k: event[k] for k in ("event", "rule", "label", "score", "method", "path", "mode")} \
        == {"event": "finding", "rule": "sql-injection", "label": "query id", "score": 90.0,
            "method": "GET", "path": "/", "mode": mode}
    assert event["ids"] and event["action"] == ("blocked" if mode == "block" else "monitored")
    assert mw.counters.snapshot()["findings"] == {"sql-injection": 1}
    assert mw.counters.snapshot()["blocked"] == (mode == "block")


@pytest.mark.parametrize("size, chunked", [(10, False), (5000, False), (5000, True)])
def test_wsgi_body_reaches_the_app_whole(lib, size, chunked):
    mw = tessaryn.wsgi.Middleware(wsgi_app, mode="block", library=lib, max_body=1024)
    body = bytes(range(256)) * (size // 256) + b"x" * (size % 256)
    status, _, echoed = call_wsgi(mw, "POST", body=body, chunked=chunked,
                                  headers={"Content-Type": "application/octet-stream"})
    assert status == "200 OK" and echoed == body


def test_wsgi_exclusions(lib, events):
    logger, records = events
    mw = tessaryn.wsgi.Middleware(wsgi_app, mode="block", library=lib, logger=logger,
                                  exclude_paths=["/health"], exclude_params=["id"])
    assert call_wsgi(mw, path="/health/db", query="q=cat+/etc/passwd")[0] == "200 OK"
    assert call_wsgi(mw, query=SQLI_QUERY)[0] == "200 OK"
    assert call_wsgi(mw, query="q=cat+/etc/passwd")[0] == "403 Forbidden"
    assert {r["label"] for r in records} == {"query q"}


def test_events_never_carry_cookie_or_credential_values(lib, events):
    logger, records = events
    mw = tessaryn.wsgi.Middleware(wsgi_app, mode="monitor", library=lib, logger=logger)
    secret_cookie = "' OR '1'='1' -- c00kie-secret"
    secret_auth = "Basic ' OR '1'='1' -- cr3dential"
    call_wsgi(mw, headers={"Cookie": f"sid={secret_cookie}", "Authorization": secret_auth})
    text = json.dumps(records)
    assert {r["label"] for r in records} >= {"cookie sid"}
    assert "c00kie-secret" not in text and "cr3dential" not in text


def run_asgi(middleware, method="GET", path="/", query=b"", body_chunks=(b"",), headers=()):
    sent = []
    messages = [{"type": "http.request", "body": c, "more_body": i < len(body_chunks) - 1}
                for i, c in enumerate(body_chunks)]

    async def receive():
        return messages.pop(0) if messages else {"type": "http.disconnect"}

    async def send(message):
        sent.append(message)

    scope = {"type": "http", "method": method, "path": path, "query_string": query,
             "headers": [(k.lower().encode(), v.encode()) for k, v in headers], "root_path": ""}
    asyncio.run(middleware(scope, receive, send))
    status = next(m["status"] for m in sent if m["type"] == "http.response.start")
    return status, b"".join(m.get("body", b"") for m in sent if m["type"] == "http.response.body")


async def asgi_echo(scope, receive, send):
    body, more = b"", True
    while more:
        message = await receive()
        body += message.get("body", b"")
        more = message.get("more_body", False)
    await send({"type": "http.response.start", "status": 200, "headers": []})
    await send({"type": "http.response.body", "body": body})


@pytest.mark.parametrize("mode, expected", [("monitor", 200), ("block", 403)])
def test_asgi_modes(lib, events, mode, expected):
    logger, records = events
    mw = tessaryn.asgi.Middleware(asgi_echo, mode=mode, library=lib, logger=logger)
    status, body = run_asgi(mw, query=SQLI_QUERY.encode())
    assert status == expected and records[0]["label"] == "query id"
    if mode == "block":
        assert json.loads(body)["request_id"] == records[0]["request_id"]


def test_asgi_body_reaches_the_app_whole_past_the_cap(lib):
    mw = tessaryn.asgi.Middleware(asgi_echo, mode="block", library=lib, max_body=100)
    chunks = [b"a" * 60, b"b" * 60, b"c" * 60]
    assert run_asgi(mw, "POST", body_chunks=chunks,
                    headers=[("Content-Type", "text/plain")]) == (200, b"".join(chunks))


def test_asgi_other_scopes_pass(lib):
    seen = []

    async def app(scope, receive, send):
        seen.append(scope["type"])

    mw = tessaryn.asgi.Middleware(app, mode="block", library=lib)
    asyncio.run(mw({"type": "lifespan"}, None, None))
    assert seen == ["lifespan"]


def test_mode_is_checked():
    with pytest.raises(ValueError):
        tessaryn.wsgi.Middleware(wsgi_app, mode="enforce")
