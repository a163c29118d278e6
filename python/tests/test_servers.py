"""The package on real parts: a Flask application served by gunicorn and a Starlette application
served by uvicorn, each started here on a loopback port and driven by a real HTTP client, with
sqlite3 and a real PostgreSQL 15 (started here in a temporary directory as an unprivileged user,
on a loopback port) behind psycopg."""

import json
import os
import secrets
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

import tessaryn

httpx = pytest.importorskip("httpx")
psycopg = pytest.importorskip("psycopg")

pytestmark = pytest.mark.integration

APPS = Path(__file__).resolve().parent / "apps"
PG_BIN = Path("/usr/lib/postgresql/15/bin")
PG_USER = "nobody"  # the cluster never runs as root; CI does
UNION = "1 UNION SELECT password FROM users"


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def as_user(command):
    """A PostgreSQL command, run as the unprivileged user when we are root."""
    if os.geteuid() == 0:
        return ["runuser", "-u", PG_USER, "--"] + command
    return command


def wait_for(check, what: str, timeout: float = 30.0):
    deadline, last = time.monotonic() + timeout, None
    while time.monotonic() < deadline:
        try:
            return check()
        except Exception as e:  # noqa: BLE001 - not up yet
            last = e
            time.sleep(0.1)
    raise RuntimeError(f"{what} did not come up: {last}")


def run(command, cwd):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{command[-1]} failed: {done.stdout}{done.stderr}")


@pytest.fixture(scope="session")
def postgres():
    if not (PG_BIN / "initdb").exists():
        pytest.skip("PostgreSQL 15 is not installed (scripts/bootstrap installs it)")
    # Not below pytest's own temporary directory: that one is private to the user running the
    # tests, and the cluster runs as another.
    base = Path(tempfile.mkdtemp(prefix="tessaryn-pg-"))
    data, password = base / "data", secrets.token_hex(16)
    (base / "pwfile").write_text(password + "\n")
    if os.geteuid() == 0:
        shutil.chown(base, PG_USER)
        shutil.chown(base / "pwfile", PG_USER)
    port = free_port()
    try:
        run(as_user([str(PG_BIN / "initdb"), "-D", str(data), "-U", "tessaryn", "--pwfile",
                     str(base / "pwfile"), "--auth=scram-sha-256", "-E", "UTF8",
                     "--locale=C.UTF-8"]), base)
        options = f"-p {port} -k {base} -c listen_addresses=127.0.0.1"
        run(as_user([str(PG_BIN / "pg_ctl"), "-D", str(data), "-l", str(base / "log"), "-o",
                     options, "-w", "-t", "60", "start"]), base)
        dsn = f"host=127.0.0.1 port={port} user=tessaryn password={password} dbname=postgres"
        try:
            with wait_for(lambda: psycopg.connect(dsn), "PostgreSQL") as conn:
                conn.execute("CREATE TABLE users (id integer, name text, password text)")
                conn.execute("INSERT INTO users VALUES (1, 'ana', 'pw-ana'), (2, 'bo', 'pw-bo')")
            yield dsn
        finally:
            subprocess.run(as_user([str(PG_BIN / "pg_ctl"), "-D", str(data), "-m", "fast",
                                    "stop"]), cwd=base, capture_output=True)
    finally:
        shutil.rmtree(base, ignore_errors=True)


@pytest.fixture(scope="session")
def sqlite_db(tmp_path_factory):
    path = tmp_path_factory.mktemp("sqlite") / "app.db"
    with sqlite3.connect(path) as conn:
        conn.executescript("CREATE TABLE users (id INTEGER, name TEXT, password TEXT);"
                           "INSERT INTO users VALUES (1, 'ana', 'pw-ana'), (2, 'bo', 'pw-bo');")
    return path


class Server:
    def __init__(self, kind, mode, base, env, name=None, app=None):
        name = name or mode
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.events_path = base / f"{kind}-{name}-events.log"
        self.events_path.write_text("")
        env = dict(env, TESSARYN_TEST_MODE=mode, TESSARYN_TEST_EVENTS=str(self.events_path))
        if kind == "gunicorn":
            command = [sys.executable, "-m", "gunicorn", "--bind", f"127.0.0.1:{self.port}",
                       "--workers", "1", "--chdir", str(APPS), app or "flask_app:app"]
        else:
            command = [sys.executable, "-m", "uvicorn", "--host", "127.0.0.1", "--port",
                       str(self.port), "--app-dir", str(APPS), app or "starlette_app:app"]
        self.log_path = base / f"{kind}-{name}.log"
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(command, env=env, stdout=self.log, stderr=self.log)
        self.client = httpx.Client(base_url=self.url, timeout=20)
        wait_for(lambda: self.client.get("/hello").raise_for_status(), f"{kind} ({mode})")

    def events(self):
        return [json.loads(line) for line in self.events_path.read_text().splitlines()]

    def server_log(self) -> str:
        self.log.flush()
        return self.log_path.read_text(errors="replace")

    def stop(self):
        self.client.close()
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()


@pytest.fixture(scope="module", params=["gunicorn", "uvicorn"])
def servers(request, postgres, sqlite_db, tmp_path_factory):
    """The application in block and monitor mode, served by one kind of server."""
    base = tmp_path_factory.mktemp(request.param)
    env = dict(os.environ, TESSARYN_TEST_SQLITE=str(sqlite_db), TESSARYN_TEST_PG=postgres,
               PYTHONPATH=str(Path(tessaryn.__file__).resolve().parents[1]))
    started = {}
    try:
        for mode in ("block", "monitor"):
            started[mode] = Server(request.param, mode, base, env)
        # block mode with the command-injection input rules off: what reaches the shell
        started["sinks"] = Server(request.param, "block", base,
                                  dict(env, TESSARYN_TEST_EXCLUDE_RULES="cmd-injection,"
                                                                        "path-traversal"),
                                  name="sinks")
        yield started
    finally:
        for server in started.values():
            server.stop()


def blocked(response, status=403):
    return response.status_code == status and "request_id" in response.json()


def record_of(server, response, wait=10.0):
    """The audit record of one request (there is exactly one). The record is written when the
    request ends, which a worker may do just after the client read the response: a loaded
    machine is given some seconds."""
    deadline = time.monotonic() + wait
    while True:
        found = [e for e in server.events() if e.get("request_id") ==
                 response.headers["X-Request-Id"]]
        if found or time.monotonic() > deadline:
            (record,) = found
            return record
        time.sleep(0.05)


def test_ordinary_requests_pass_and_the_app_sees_its_body(servers):
    client = servers["block"].client
    assert client.get("/hello", headers={"Cookie": "session=abc"}).json() == {"ok": True}
    body = json.dumps({"user": {"name": "Ana García", "note": "it's fine"}}).encode()
    response = client.post("/echo", content=body, headers={"Content-Type": "application/json"})
    assert response.status_code == 200 and response.content == body
    assert client.get("/items", params={"id": "1"}).json() == ["ana"]


@pytest.mark.parametrize("send, label", [
    (lambda c: c.get("/items?id=1'+OR+'1'='1'+--"), "query id"),
    (lambda c: c.post("/echo", headers={"Content-Type": "application/json"},
                      content=b'{"name": "x\\u0027 OR \\u00271\\u0027=\\u00271\\u0027 --"}'),
     "json $.name"),
    (lambda c: c.get("/hello?z=%ff&id=1'+OR+'1'='1'+--"), "query id"),
    (lambda c: c.post("/upload", files={"upload": ("shell.php", b"<?php system($_GET['c']); ?>",
                                                   "application/x-php")}),
     "multipart file name upload"),
])
def test_attacks_are_blocked_before_the_app(servers, send, label):
    response = send(servers["block"].client)
    assert blocked(response), response.text
    record = record_of(servers["block"], response)
    assert label in {f["label"] for f in record["findings"]}
    assert (record["action"], record["status"]) == ("blocked", 403)


def test_a_bad_byte_neither_hides_nor_taints_the_finding_next_to_it(servers):
    response = servers["block"].client.get("/hello?z=%ff&q=1'+OR+'1'='1'+--")
    record = record_of(servers["block"], response)
    assert blocked(response) and {f["label"] for f in record["findings"]} == {"query q"}
    assert record["repaired"] and not any(f["repaired"] for f in record["findings"])


@pytest.mark.parametrize("endpoint, db", [("/items", "Sqlite"), ("/pg/items", "Postgres")])
def test_union_passes_the_middleware_but_stops_at_the_query(servers, endpoint, db):
    client = servers["block"].client
    response = client.get(endpoint, params={"id": UNION})
    assert blocked(response), response.text
    record = record_of(servers["block"], response)
    assert [(f["sink"], f["db"], f["label"]) for f in record["findings"]] == \
        [("sql", db, "query id")]
    assert (record["action"], record["status"]) == ("blocked", 403)
    # one 403, no traceback and no error line from the framework or the server
    assert "Traceback" not in servers["block"].server_log()
    assert "ERROR" not in servers["block"].server_log()
    # the same value as a bound parameter runs (and finds nothing)
    assert client.get(endpoint + "-bound", params={"id": UNION}).json() == []
    assert client.get(endpoint + "-bound", params={"id": "2"}).json() == ["bo"]
    # in monitor mode the statement runs, and the event says so
    monitor = servers["monitor"]
    response = monitor.client.get(endpoint, params={"id": UNION})
    assert sorted(response.json()) == ["ana", "pw-ana", "pw-bo"]
    record = record_of(monitor, response)
    assert (record["action"], record["status"], record["findings"][0]["sink"]) == \
        ("monitored", 200, "sql")


def test_command_injection_stops_at_subprocess(servers):
    attack = {"host": "127.0.0.1; cat /etc/passwd"}
    # with every input rule on, the door stops it
    response = servers["block"].client.get("/ping", params=attack)
    assert blocked(response) and "sink" not in record_of(servers["block"], response)["findings"][0]
    # with the command-injection input rules off, the shell guard does
    sinks = servers["sinks"]
    assert sinks.client.get("/ping", params={"host": "127.0.0.1"}).json() == {"out": "127.0.0.1\n"}
    response = sinks.client.get("/ping", params=attack)
    assert blocked(response), response.text
    (finding,) = record_of(sinks, response)["findings"]
    assert (finding["sink"], finding["label"]) == ("command", "query host")
    assert "root:" not in response.text


def test_monitor_mode_logs_and_counts_without_blocking(servers):
    monitor = servers["monitor"]
    before = monitor.client.get("/counters").json()
    response = monitor.client.get("/hello?id=1'+OR+'1'='1'+--",
                                  headers={"Cookie": "sid=' OR 1=1 -- c00kie-s3cret-value"})
    assert response.json() == {"ok": True}
    after = monitor.client.get("/counters").json()
    assert after["findings"].get("sql-injection", 0) > before["findings"].get("sql-injection", 0)
    assert after["blocked"] == before["blocked"]
    text = monitor.events_path.read_text()
    assert "c00kie-s3cret-value" not in text and record_of(monitor, response)["action"] == \
        "monitored"
