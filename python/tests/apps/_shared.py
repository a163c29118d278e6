"""What the two test applications share: configuration from the environment the test fixture
sets, the event log, and the data access each endpoint does."""

import logging
import os
import sqlite3
import subprocess

import tessaryn

MODE = os.environ.get("TESSARYN_TEST_MODE", "block")
# Input rules left to the sink guards: the tests show those guards stopping what these rules
# would otherwise have stopped at the door.
EXCLUDE_RULES = [r for r in os.environ.get("TESSARYN_TEST_EXCLUDE_RULES", "").split(",") if r]
SQLITE_PATH = os.environ["TESSARYN_TEST_SQLITE"]
PG_DSN = os.environ.get("TESSARYN_TEST_PG", "")

handler = logging.FileHandler(os.environ["TESSARYN_TEST_EVENTS"])
handler.setFormatter(tessaryn.JsonFormatter())
logging.getLogger("tessaryn").addHandler(handler)

tessaryn.sinks.install()


def sqlite_items(item_id: str, bound: bool):
    # A fresh connection per request, as many small applications do; made after install().
    with sqlite3.connect(SQLITE_PATH) as conn:
        if bound:
            rows = conn.execute("SELECT name FROM users WHERE id = ?", (item_id,)).fetchall()
        else:
            rows = conn.execute(f"SELECT name FROM users WHERE id = {item_id}").fetchall()
    return [r[0] for r in rows]


def pg_items(item_id: str, bound: bool):
    import psycopg
    with psycopg.connect(PG_DSN) as conn:
        if bound:
            rows = conn.execute("SELECT name FROM users WHERE id::text = %s",
                                (item_id,)).fetchall()
        else:
            rows = conn.execute(f"SELECT name FROM users WHERE id = {item_id}").fetchall()
    return [r[0] for r in rows]


def ping(host: str) -> str:
    return subprocess.run(f"echo {host}", shell=True, capture_output=True,
                          text=True).stdout
