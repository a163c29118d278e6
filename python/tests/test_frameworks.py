"""The native integrations: the Django middleware in MIDDLEWARE (django.test.Client in-process,
gunicorn through wsgi.py, uvicorn through asgi.py) and the Flask extension (in-process here; on
gunicorn in test_servers.py). A sink call stopped in a view becomes one 403 from the framework's
own response classes, with no traceback and no error-level log line."""

import json
import logging
import os
import sqlite3
import time
from pathlib import Path

import pytest

import tessaryn
from tessaryn import sinks

django = pytest.importorskip("django")
flask = pytest.importorskip("flask")

APPS = Path(__file__).resolve().parent / "apps"
UNION = "1 UNION SELECT password FROM users"
SQLI = "1' OR '1'='1' --"


@pytest.fixture(scope="module")
def database(tmp_path_factory):
    path = tmp_path_factory.mktemp("frameworks") / "app.db"
    with sqlite3.connect(path) as conn:
        conn.executescript("CREATE TABLE users (id INTEGER, name TEXT, password TEXT);"
                           "INSERT INTO users VALUES (1, 'ana', 'pw-ana');")
    os.environ["TESSARYN_TEST_SQLITE"] = str(path)
    yield path
    del os.environ["TESSARYN_TEST_SQLITE"]


@pytest.fixture
def guards():
    sinks.install()
    yield
    sinks.uninstall()


class Captured(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)


@pytest.fixture
def captured():
    handler = Captured()
    root = logging.getLogger()
    root.addHandler(handler)
    yield handler.records
    root.removeHandler(handler)


@pytest.fixture(scope="module")
def django_client():
    import sys
    sys.path.insert(0, str(APPS))
    try:
        import django_app  # noqa: F401 - configures Django with the middleware
    finally:
        sys.path.remove(str(APPS))
    from django.test import Client
    return Client()


def assert_one_quiet_403(response, records, request_id):
    assert response.status_code == 403
    assert response["X-Request-Id"] == request_id
    assert json.loads(response.content)["request_id"] == request_id
    assert not [r for r in records if r.levelno >= logging.ERROR], \
        [r.getMessage() for r in records]
    assert not [r for r in records if r.exc_info]  # no traceback anywhere


def test_django_test_client(django_client, database, guards, captured):
    assert django_client.get("/hello").json() == {"ok": True}
    body = json.dumps({"note": "it's fine", "name": "Ana García"}).encode()
    response = django_client.post("/echo", body, content_type="application/json")
    assert response.status_code == 200 and response.content == body
    # an attack at the door: Django's own JsonResponse
    response = django_client.get("/hello", {"id": SQLI})
    (record,) = [r.tessaryn for r in captured if hasattr(r, "tessaryn")]
    assert_one_quiet_403(response, captured, record["request_id"])
    assert record["findings"][0]["label"] == "query id"
    # a sink call stopped in the view
    captured.clear()
    response = django_client.get("/items", {"id": UNION})
    (record,) = [r.tessaryn for r in captured if hasattr(r, "tessaryn")]
    assert_one_quiet_403(response, captured, record["request_id"])
    assert record["findings"][0]["sink"] == "sql" and record["status"] == 403


def test_django_uploads_reach_the_view_past_djangos_memory_limit(django_client):
    content = b"x" * (3 << 20)  # past DATA_UPLOAD_MAX_MEMORY_SIZE: read from Django's stream
    response = django_client.post("/upload", {"note": "hello",
                                              "file": _named(content, "report.txt")})
    assert response.status_code == 200, response.content
    assert response.json() == {"fields": {"note": "hello"}, "files": ["report.txt"]}


def _named(content, name):
    import io
    f = io.BytesIO(content)
    f.name = name
    return f


@pytest.fixture
def flask_app(database):
    from flask import Flask
    from tessaryn.flask import Tessaryn

    app = Flask("tessaryn_test")

    @app.get("/items")
    def items():
        with sqlite3.connect(database) as conn:
            rows = conn.execute("SELECT name FROM users WHERE id = "
                                + flask.request.args["id"]).fetchall()
        return flask.jsonify([r[0] for r in rows])

    app.config["TESSARYN"] = {"mode": "block", "environ": {}}
    extension = Tessaryn()
    extension.init_app(app)
    return app, extension


def test_flask_extension(flask_app, guards, captured):
    app, extension = flask_app
    client = app.test_client()
    assert client.get("/items", query_string={"id": "1"}).json == ["ana"]
    for query, label in ((SQLI, "query id"), (UNION, "query id")):
        captured.clear()
        response = client.get("/items", query_string={"id": query})
        response.close()  # the request ends when the server closes the response
        (record,) = [r.tessaryn for r in captured if hasattr(r, "tessaryn")]
        assert response.status_code == 403 and response.json["request_id"] == \
            record["request_id"] == response.headers["X-Request-Id"]
        assert record["findings"][0]["label"] == label
        assert not [r for r in captured if r.levelno >= logging.ERROR or r.exc_info]
    assert extension.counters.snapshot()["blocked"] == 2


@pytest.mark.integration
@pytest.mark.parametrize("kind, app", [("gunicorn", "django_app:application"),
                                       ("uvicorn", "django_app:asgi_application")])
def test_django_on_real_servers(kind, app, database, tmp_path):
    from test_servers import Server
    env = dict(os.environ, TESSARYN_TEST_SQLITE=str(database),
               PYTHONPATH=str(Path(tessaryn.__file__).resolve().parents[1]))
    server = Server(kind, "block", tmp_path, env, app=app)
    try:
        client = server.client
        body = json.dumps({"note": "it's fine"}).encode()
        assert client.post("/echo", content=body).content == body
        assert client.post("/upload", data={"note": "hi"},
                           files={"f": ("a.txt", b"abc")}).json() == \
            {"fields": {"note": "hi"}, "files": ["a.txt"]}
        for query in (SQLI, UNION):
            response = client.get("/items", params={"id": query})
            assert response.status_code == 403, response.text
            # The record is written as the request ends, maybe just after the response left.
            deadline = time.monotonic() + 10
            while True:
                found = [e for e in server.events()
                         if e["request_id"] == response.headers["X-Request-Id"]]
                if found or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
            (record,) = found
            assert record["action"] == "blocked"
        log = server.server_log()
        assert "Traceback" not in log and "ERROR" not in log
    finally:
        server.stop()
