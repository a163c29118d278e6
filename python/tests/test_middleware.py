"""WSGI and ASGI middleware driven directly through their calling conventions: modes and
refusals, body replay, exclusions, options, the audit record and the counters. The same
middleware behind real servers is in test_servers.py."""

import asyncio
import io
import json
import logging

import pytest

import tessaryn
from tessaryn import ConfigurationError

SQLI_QUERY = "id=1%27+OR+%271%27%3D%271%27+--"


class Records(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []
        self.levels = []

    def emit(self, record):
        self.records.append(getattr(record, "tessaryn", None))
        self.levels.append(record.levelname)


@pytest.fixture
def events():
    handler = Records()
    logger = logging.getLogger("tessaryn.test")
    logger.addHandler(handler)
    logger.propagate = False
    yield logger, handler
    logger.removeHandler(handler)


def wsgi_app(environ, start_response):
    body = environ["wsgi.input"].read()
    start_response("200 OK", [("Content-Type", "application/octet-stream")])
    return [body]


async def asgi_app(scope, receive, send):
    body, more = b"", True
    while more:
        message = await receive()
        body += message.get("body", b"")
        more = message.get("more_body", False)
    await send({"type": "http.response.start", "status": 200, "headers": []})
    await send({"type": "http.response.body", "body": body})


def call_wsgi(middleware, method="GET", path="/", query="", body=b"", headers=None,
              chunked=False):
    headers = dict(headers or {})
    environ = {"REQUEST_METHOD": method, "PATH_INFO": path, "QUERY_STRING": query,
               "SCRIPT_NAME": "", "wsgi.input": io.BytesIO(body), "REMOTE_ADDR": "127.0.0.1",
               "CONTENT_TYPE": headers.pop("Content-Type", "")}
    if chunked:
        environ["wsgi.input_terminated"] = True
    elif body:
        environ["CONTENT_LENGTH"] = str(len(body))
    for name, value in headers.items():
        environ["HTTP_" + name.upper().replace("-", "_")] = value
    status = []
    chunks = middleware(environ, lambda s, h, exc_info=None: status.append((s, dict(h))))
    out = b"".join(chunks)
    getattr(chunks, "close", lambda: None)()
    return int(status[0][0].split()[0]), status[0][1], out


def call_asgi(middleware, method="GET", path="/", query="", body=b"", headers=None,
              chunked=False, chunk=60):
    sent = []
    pieces = [body[i:i + chunk] for i in range(0, len(body), chunk)] or [b""]
    messages = [{"type": "http.request", "body": c, "more_body": i < len(pieces) - 1}
                for i, c in enumerate(pieces)]

    async def receive():
        return messages.pop(0) if messages else {"type": "http.disconnect"}

    async def send(message):
        sent.append(message)

    headers = dict(headers or {})
    if body and not chunked:
        headers["Content-Length"] = str(len(body))
    scope = {"type": "http", "method": method, "path": path, "query_string": query.encode(),
             "headers": [(k.lower().encode(), v.encode()) for k, v in headers.items()],
             "root_path": "", "client": ("127.0.0.1", 4000)}
    asyncio.run(middleware(scope, receive, send))
    start = next(m for m in sent if m["type"] == "http.response.start")
    return (start["status"], {k.decode().title(): v.decode() for k, v in start["headers"]},
            b"".join(m.get("body", b"") for m in sent if m["type"] == "http.response.body"))


KINDS = {"wsgi": (tessaryn.wsgi.Middleware, wsgi_app, call_wsgi),
         "asgi": (tessaryn.asgi.Middleware, asgi_app, call_asgi)}


@pytest.fixture(params=sorted(KINDS))
def kind(request, lib, events):
    """make(mode, **options) -> a middleware of one kind; call(middleware, ...) -> response."""
    cls, app, call = KINDS[request.param]
    logger, _ = events

    def make(mode="block", **options):
        options.setdefault("environ", {})
        return cls(app, mode=mode, library=lib, logger=logger, **options)
    return make, call


JSON = {"Content-Type": "application/json"}
MULTIPART_TWO_BOUNDARIES = {"Content-Type": "multipart/form-data; boundary=B; boundary=C"}
PART = b"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--B--\r\n"


@pytest.mark.parametrize("mode, request_kwargs, status, action", [
    ("block", dict(query=SQLI_QUERY), 403, "blocked"),
    ("monitor", dict(query=SQLI_QUERY), 200, "monitored"),
    ("block", dict(method="POST", body=b'{"q": "x"', headers=JSON), 400, "blocked"),
    ("monitor", dict(method="POST", body=b'{"q": "x"', headers=JSON), 200, "monitored"),
    ("block", dict(method="POST", body=PART, headers=MULTIPART_TWO_BOUNDARIES), 400, "blocked"),
    ("block", dict(method="POST", body=b"q=" + b"a" * 2000,
                   headers={"Content-Type": "application/x-www-form-urlencoded"}), 413,
     "blocked"),
    ("monitor", dict(method="POST", body=b"q=" + b"a" * 2000,
                     headers={"Content-Type": "application/x-www-form-urlencoded"}), 200,
     "monitored"),
    ("block", dict(method="POST", body=b"q=" + b"a" * 2000, chunked=True,
                   headers={"Content-Type": "application/x-www-form-urlencoded"}), 413,
     "blocked"),
    ("off", dict(query=SQLI_QUERY), 200, None),
])
def test_modes_and_refusals(kind, events, mode, request_kwargs, status, action):
    make, call = kind
    _, handler = events
    middleware = make(mode, max_body=1024)
    got, headers, body = call(middleware, **request_kwargs)
    assert got == status
    if action is None:
        assert handler.records == []
        return
    (record,) = handler.records  # one record per request
    assert (record["action"], record["status"], record["mode"]) == (action, status, mode)
    if status >= 400:
        assert json.loads(body)["request_id"] == headers["X-Request-Id"] == record["request_id"]
    else:
        assert body == request_kwargs.get("body", b"")  # the application got the body whole


@pytest.mark.parametrize("size, chunked", [(10, False), (5000, False), (5000, True)])
def test_body_reaches_the_app_whole(kind, size, chunked):
    make, call = kind
    body = bytes(range(256)) * (size // 256) + b"x" * (size % 256)
    status, _, echoed = call(make("monitor", max_body=1024), "POST", body=body, chunked=chunked,
                             headers={"Content-Type": "application/octet-stream"})
    assert status == 200 and echoed == body


def test_the_audit_record(kind, events):
    make, call = kind
    _, handler = events
    secret_cookie = "' OR '1'='1' -- c00kie-secret"
    secret_auth = "Basic ' OR '1'='1' -- cr3dential"
    call(make("monitor"), query=SQLI_QUERY + "&q=cat+/etc/passwd", path="/items",
         headers={"Cookie": f"sid={secret_cookie}", "Authorization": secret_auth,
                  "X-Request-Id": "req-42"})
    (record,) = handler.records
    assert handler.levels == ["WARNING"]
    assert {k: record[k] for k in ("event", "request_id", "client", "method", "path", "mode",
                                   "action", "status", "library_version")} == {
        "event": "request", "request_id": "req-42", "client": "127.0.0.1", "method": "GET",
        "path": "/items", "mode": "monitor", "action": "monitored", "status": 200,
        "library_version": tessaryn.__version__}
    assert record["time"].endswith("Z")
    assert {(f["label"], f["rule"]) for f in record["findings"]} >= {
        ("query id", "sql-injection"), ("query q", "cmd-injection"),
        ("cookie sid", "sql-injection")}
    assert all(f["ids"] and f["score"] == 90.0 for f in record["findings"])
    assert record["findings_total"] == len(record["findings"])
    text = json.dumps(handler.records)
    assert "c00kie-secret" not in text and "cr3dential" not in text


@pytest.mark.parametrize("given, kept", [
    ({"X-Request-Id": "abc-123"}, "abc-123"),
    ({"Traceparent": "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"},
     "4bf92f3577b34da6a3ce929d0e0e4736"),
    ({"X-Request-Id": "forged\nline"}, None),  # never into a log as given
    ({"Traceparent": "00-" + "0" * 32 + "-00f067aa0ba902b7-01"}, None),
])
def test_request_ids(kind, events, given, kept):
    make, call = kind
    _, handler = events
    status, headers, _ = call(make("block"), query=SQLI_QUERY, headers=given)
    assert status == 403
    request_id = handler.records[0]["request_id"]
    assert headers["X-Request-Id"] == request_id
    assert request_id == kept if kept else "\n" not in request_id and len(request_id) == 22


def test_findings_per_record_are_capped(kind, events):
    make, call = kind
    _, handler = events
    query = "&".join(f"p{i}=1%27+OR+%271%27%3D%271%27+--" for i in range(30))
    call(make("monitor", max_findings=5), query=query)
    (record,) = handler.records
    assert len(record["findings"]) == 5 and record["findings_total"] == 30


@pytest.mark.parametrize("options, path, status", [
    (dict(exclude_paths=["/health"]), "/health", 200),
    (dict(exclude_paths=["/health"]), "/health/db", 200),
    (dict(exclude_paths=["/health"]), "/healthz", 403),
    (dict(exclude_paths=["/health/"]), "/health", 200),
    (dict(exclude_paths=["/users/*/avatar"]), "/users/7/avatar", 200),
    (dict(exclude_paths=["/users/*/avatar"]), "/users/7/name", 403),
    (dict(routes={"/search": {"params": ["q"]}}), "/search", 200),
    (dict(routes={"/search": {"params": ["q"]}}), "/searches", 403),
    (dict(routes={"/search": {"rules": ["cmd-injection", "path-traversal"]}}), "/search/all",
     200),
    (dict(routes={"/search": {"rules": ["sql-injection"]}}), "/search", 403),
])
def test_exclusions_by_path_segment_route_parameter_and_rule(kind, options, path, status):
    make, call = kind
    assert call(make("block", **options), path=path, query="q=cat+/etc/passwd")[0] == status


def test_options_come_from_the_environment(kind, events):
    make, call = kind
    environ = {"TESSARYN_MODE": "block", "TESSARYN_EXCLUDE_PATHS": "/health, /metrics",
               "TESSARYN_EXCLUDE_PARAMS": "token", "TESSARYN_MAX_BODY": "1024",
               "TESSARYN_ROUTES": '{"/search": {"rules": ["cmd-injection", "path-traversal"]}}'}
    middleware = make("monitor", environ=environ)
    assert middleware.guard.mode == "block" and middleware.guard.max_body == 1024
    assert call(middleware, path="/metrics", query=SQLI_QUERY)[0] == 200
    assert call(middleware, query="token=1%27+OR+%271%27%3D%271%27+--")[0] == 200
    assert call(middleware, path="/search", query="q=cat+/etc/passwd")[0] == 200
    assert call(middleware, query=SQLI_QUERY)[0] == 403
    assert call(make("block", environ={"TESSARYN_MODE": "off"}), query=SQLI_QUERY)[0] == 200


@pytest.mark.parametrize("options", [
    dict(mode="enforce"), dict(on_error="maybe"), dict(exclude_paths="/health"),
    dict(exclude_paths=["health"]), dict(exclude_params="password"),
    dict(exclude_rules="sql-injection"), dict(exclude_rules=["no-such-rule"]),
    dict(routes={"/a": {"rule": ["sql-injection"]}}), dict(routes=["/a"]),
    dict(max_body=-1), dict(max_findings="5"),
    dict(environ={"TESSARYN_MAX_BODY": "lots"}), dict(environ={"TESSARYN_MODE": "enforce"}),
    dict(environ={"TESSARYN_ROUTES": "{not json"}),
])
def test_options_are_checked_at_start_up(lib, options):
    options = dict(options)
    mode = options.pop("mode", "block")
    options.setdefault("environ", {})
    with pytest.raises(ConfigurationError):
        tessaryn.wsgi.Middleware(wsgi_app, mode=mode, library=lib, **options)


def _broken(middleware):
    """A real failure of the library call: an options record the library refuses (a rules mask
    no release has), written where the checker keeps its own."""
    options = middleware.guard.checker._options
    options.rules_mask = 1 << 20
    return middleware


@pytest.mark.parametrize("mode", ["monitor", "block"])
@pytest.mark.parametrize("on_error, status", [("open", 200), ("closed", 503)])
def test_on_error(kind, events, mode, on_error, status):
    make, call = kind
    _, handler = events
    middleware = _broken(make(mode, on_error=on_error))
    assert call(middleware, query="id=1")[0] == status
    assert handler.levels == ["ERROR"]
    record = handler.records[0]
    assert record["event"] == "error" and "evaluate_request" in record["error"]
    assert middleware.counters.snapshot()["errors"] == 1


def test_counters(kind):
    make, call = kind
    middleware = make("block")
    call(middleware, query=SQLI_QUERY)
    call(middleware, query="id=1")
    snapshot = middleware.counters.snapshot()
    assert snapshot == {"requests": 2, "blocked": 1, "findings": {"sql-injection": 1},
                        "sinks": {}, "errors": 0}


def test_large_asgi_bodies_are_evaluated_off_the_loop(lib, events):
    """Past offload_bytes the evaluation runs in the loop's executor: same answer."""
    logger, handler = events
    body = b"pad=" + b"x" * 5000 + b"&q=1%27+OR+%271%27%3D%271%27+--"
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    for offload in (0, 1 << 20):
        middleware = tessaryn.asgi.Middleware(asgi_app, mode="block", library=lib,
                                              logger=logger, offload_bytes=offload, environ={})
        assert call_asgi(middleware, "POST", body=body, headers=form, chunk=1000)[0] == 403
    assert [r["findings"][0]["label"] for r in handler.records] == ["form q", "form q"]


def test_asgi_other_scopes_pass(lib):
    seen = []

    async def app(scope, receive, send):
        seen.append(scope["type"])

    middleware = tessaryn.asgi.Middleware(app, mode="block", library=lib, environ={})
    asyncio.run(middleware({"type": "lifespan"}, None, None))
    assert seen == ["lifespan"]


def test_json_formatter_writes_the_record_as_one_line(events):
    logger, _ = events
    stream = io.StringIO()
    handler = logging.StreamHandler(stream)
    handler.setFormatter(tessaryn.JsonFormatter())
    logger.addHandler(handler)
    try:
        middleware = tessaryn.wsgi.Middleware(wsgi_app, mode="block", logger=logger, environ={})
        call_wsgi(middleware, query=SQLI_QUERY)
    finally:
        logger.removeHandler(handler)
    (line,) = stream.getvalue().splitlines()
    data = json.loads(line)
    assert data["level"] == "WARNING" and data["action"] == "blocked"
    assert data["findings"][0]["label"] == "query id"
