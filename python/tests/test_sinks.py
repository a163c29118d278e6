"""Sink guards on the real sqlite3 module, subprocess and os.system (PostgreSQL, behind real
servers, is in test_servers.py)."""

import os
import shlex
import sqlite3
import subprocess
from urllib.parse import quote

import pytest

import tessaryn
from tessaryn import BlockedError, RequestChecker, sinks

UNION = "1 UNION SELECT password FROM users"


@pytest.fixture
def guards():
    sinks.install()
    sinks.install()  # idempotent
    yield
    sinks.uninstall()


@pytest.fixture
def db(guards, tmp_path):
    conn = sqlite3.connect(tmp_path / "app.db")
    conn.executescript("CREATE TABLE users (id INTEGER, name TEXT, password TEXT);"
                       "INSERT INTO users VALUES (1, 'ana', 'pw-ana');")
    yield conn
    conn.close()


def request_with(lib, query: bytes):
    return RequestChecker(lib).check("GET", "/items", query)


def test_union_passes_the_input_rules_but_not_the_query(lib, db):
    result = request_with(lib, b"id=1+UNION+SELECT+password+FROM+users")
    assert not result.attack  # no break-out character: nothing for the input rules
    with sinks.guarding(result, "block") as context:
        with pytest.raises(BlockedError) as raised:
            db.execute(f"SELECT name FROM users WHERE id = {UNION}")
        assert raised.value.event["label"] == "query id" and raised.value.event["db"] == "Sqlite"
        assert context.sink_block is raised.value.event
        # the same value as a bound parameter runs
        assert db.execute("SELECT name FROM users WHERE id = ?", (UNION,)).fetchall() == []
        # and the value inside a string literal stays one token
        db.execute(f"SELECT name FROM users WHERE name = '{UNION}'")


SELECT_UNION = f"SELECT name FROM users WHERE id = {UNION}"


@pytest.mark.parametrize("call", [
    lambda c: c.execute(SELECT_UNION),
    lambda c: c.cursor().execute(SELECT_UNION),
    lambda c: c.cursor().executemany(f"DELETE FROM users WHERE id IN ({UNION})", []),
    lambda c: c.executemany(f"DELETE FROM users WHERE id IN ({UNION})", []),
    lambda c: c.executescript(SELECT_UNION),
    lambda c: c.cursor().executescript(SELECT_UNION),
    lambda c: c.cursor(factory=type("Mine", (sqlite3.Cursor,), {})).execute(SELECT_UNION),
])
def test_every_sqlite_entry_point_is_guarded(lib, db, call):
    with sinks.guarding(request_with(lib, b"id=1+UNION+SELECT+password+FROM+users"), "block"):
        with pytest.raises(BlockedError):
            call(db)
    # the statements that were stopped did not run
    assert db.execute("SELECT count(*) FROM users").fetchone() == (1,)


def test_monitor_mode_records_and_runs(lib, db, caplog):
    with caplog.at_level("WARNING", logger="tessaryn"):
        with sinks.guarding(request_with(lib, b"id=1+UNION+SELECT+password+FROM+users"),
                            "monitor"):
            rows = db.execute(f"SELECT name FROM users WHERE id = {UNION}").fetchall()
    assert sorted(rows) == [("ana",), ("pw-ana",)]
    (record,) = [r.tessaryn for r in caplog.records]
    (finding,) = record["findings"]
    assert (finding["sink"], finding["label"], finding["action"], finding["db"]) == \
        ("sql", "query id", "monitored", "Sqlite")
    assert "pw-ana" not in caplog.text and UNION not in str(record)


def test_outside_a_request_nothing_is_checked(db):
    assert sorted(db.execute(SELECT_UNION).fetchall()) == [("ana",), ("pw-ana",)]


@pytest.mark.parametrize("run", [
    lambda cmd: subprocess.run(cmd, shell=True, capture_output=True),
    lambda cmd: subprocess.check_output(cmd, shell=True),
    lambda cmd: subprocess.Popen([cmd], shell=True).wait(),
    lambda cmd: subprocess.run(["/bin/sh", "-c", cmd], capture_output=True),
    lambda cmd: subprocess.run(["bash", "-xc", cmd], capture_output=True),
    lambda cmd: os.system(cmd),
    lambda cmd: os.popen(cmd).read(),
    # sh -c behind the commands that run another command
    lambda cmd: subprocess.run(["env", "LANG=C", "sh", "-c", cmd]),
    lambda cmd: subprocess.run(["/usr/bin/env", "-i", "-u", "HOME", "-", "bash", "-c", cmd]),
    lambda cmd: subprocess.run(["env", "-S", f"sh -c {shlex.quote(cmd)}"]),
    lambda cmd: subprocess.run(["timeout", "-s", "KILL", "5", "sh", "-c", cmd]),
    lambda cmd: subprocess.run(["timeout", "--kill-after=1", "--foreground", "5s", "sh", "-ec",
                                cmd]),
    lambda cmd: subprocess.run(["nice", "-n", "10", "sh", "-c", cmd]),
    lambda cmd: subprocess.run(["nice", "--adjustment=5", "bash", "-c", cmd]),
    lambda cmd: subprocess.run(["xargs", "-0r", "-n", "1", "-I{}", "sh", "-c", cmd],
                               stdin=subprocess.DEVNULL),
    lambda cmd: subprocess.run(["env", "A=1", "timeout", "5", "nice", "xargs", "-P", "2",
                                "/bin/bash", "-c", cmd, "sh"], stdin=subprocess.DEVNULL),
    lambda cmd: subprocess.run(["worker", "-c", cmd], executable="/bin/sh"),
    # os.spawn*, every form ends in the same guard
    lambda cmd: os.spawnl(os.P_WAIT, "/bin/sh", "sh", "-c", cmd),
    lambda cmd: os.spawnlp(os.P_WAIT, "bash", "bash", "-c", cmd),
    lambda cmd: os.spawnve(os.P_WAIT, "/bin/sh", ["x", "-c", cmd], dict(os.environ)),
    lambda cmd: os.spawnvp(os.P_NOWAIT, "env", ["env", "sh", "-c", cmd]),
    # os.posix_spawn[p]: the file run is the path, whatever argv[0] says
    lambda cmd: os.posix_spawn("/bin/sh", ["sh", "-c", cmd], os.environ),
    lambda cmd: os.posix_spawn("/bin/bash", ["worker", "-c", cmd], os.environ),
    lambda cmd: os.posix_spawnp("sh", ["sh", "-c", cmd], os.environ),
    lambda cmd: os.posix_spawnp("timeout", ["timeout", "5", "sh", "-c", cmd], os.environ),
])
def test_command_sinks(lib, guards, run):
    result = request_with(lib, b"host=127.0.0.1%3B+cat+%2Fetc%2Fpasswd")
    with sinks.guarding(result, "block"):
        with pytest.raises(BlockedError) as raised:
            run("echo 127.0.0.1; cat /etc/passwd")
        assert raised.value.event["sink"] == "command"
        assert raised.value.event["label"] == "query host"


def test_command_argument_lists_and_quoted_values_pass(lib, guards):
    result = request_with(lib, b"host=127.0.0.1%3B+cat+%2Fetc%2Fpasswd")
    with sinks.guarding(result, "block"):
        out = subprocess.run(["echo", "127.0.0.1; cat /etc/passwd"], capture_output=True)
        assert out.stdout == b"127.0.0.1; cat /etc/passwd\n"
        for quoted in ('"127.0.0.1; cat /etc/passwd"', shlex.quote("127.0.0.1; cat /etc/passwd")):
            assert subprocess.run(f"echo {quoted}", shell=True,
                                  capture_output=True).stdout == b"127.0.0.1; cat /etc/passwd\n"


@pytest.mark.parametrize("argv", [
    ["env", "LANG=C", "echo", "127.0.0.1; cat /etc/passwd"],   # a word of echo, not a script
    ["timeout", "5", "echo", "127.0.0.1; cat /etc/passwd"],
    ["nice", "-n", "1", "/bin/echo", "127.0.0.1; cat /etc/passwd"],
    ["env", "sh", "-c", 'echo "$1"', "sh", "127.0.0.1; cat /etc/passwd"],  # a positional
])
def test_runner_argument_lists_pass(lib, guards, argv):
    result = request_with(lib, b"host=127.0.0.1%3B+cat+%2Fetc%2Fpasswd")
    with sinks.guarding(result, "block"):
        assert subprocess.run(argv, capture_output=True).stdout == \
            b"127.0.0.1; cat /etc/passwd\n"


@pytest.mark.parametrize("run", [
    # Popen starts /bin/sh with os.posix_spawn when it can: one call, one finding
    lambda cmd: subprocess.run(["/bin/sh", "-c", cmd], close_fds=False, capture_output=True),
    lambda cmd: os.spawnl(os.P_WAIT, "/bin/sh", "sh", "-c", cmd),
    lambda cmd: os.waitpid(os.posix_spawn("/bin/sh", ["sh", "-c", cmd], os.environ), 0),
])
def test_monitor_mode_records_each_command_once(lib, guards, tmp_path, caplog, run):
    marker = tmp_path / "ran"
    value = f"1; touch {marker}"
    result = request_with(lib, b"host=" + quote(value).encode())
    with caplog.at_level("WARNING", logger="tessaryn"):
        with sinks.guarding(result, "monitor"):
            run(f"echo {value}")
    (record,) = [r.tessaryn for r in caplog.records]
    assert [f["sink"] for f in record["findings"] if "sink" in f] == ["command"]
    assert marker.exists()  # monitor mode lets it run


@pytest.mark.parametrize("command", [
    "echo 'x' 127.0.0.1; cat /etc/passwd",        # quotes elsewhere on the line
    "echo \"it's\" 127.0.0.1; cat /etc/passwd '",  # a quote inside double quotes opens nothing
    "echo \\'127.0.0.1; cat /etc/passwd'",         # an escaped quote opens nothing
])
def test_single_quote_exemption_is_exact(lib, guards, command):
    result = request_with(lib, b"host=127.0.0.1%3B+cat+%2Fetc%2Fpasswd")
    with sinks.guarding(result, "block"):
        with pytest.raises(BlockedError):
            os.system(command)


def test_uninstall_restores_everything(lib):
    originals = (sqlite3.connect, subprocess.Popen.__init__, os.system)
    sinks.install()
    assert sinks.installed() and sqlite3.connect is not originals[0]
    sinks.uninstall()
    assert (sqlite3.connect, subprocess.Popen.__init__, os.system) == originals
    assert not sinks.installed()


def test_blocked_error_is_exported():
    assert tessaryn.BlockedError is BlockedError and issubclass(BlockedError, Exception)
