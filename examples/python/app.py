"""A Flask application protected by tessaryn: every request checked by the middleware, every SQL
statement and shell command checked against the request's values.

    pip install tessaryn-*.whl        # or: make python-wheel; see the README
    gunicorn --chdir examples/python app:app
    curl "localhost:8000/items?id=1"                  # ["ana"]
    curl "localhost:8000/items?id=1'+OR+'1'='1"       # 403, stopped by the middleware

The query below binds its parameter, as every query should; a statement that pasted request text
into SQL instead (f"... WHERE id = {id}") would be stopped at execute() with
tessaryn.BlockedError, and the response turned into the same 403 (python/tests/test_servers.py
shows it on sqlite3 and PostgreSQL).
"""

import logging
import sqlite3

from flask import Flask, jsonify, request

import tessaryn

logging.basicConfig(level=logging.WARNING)          # one JSON line per finding, logger "tessaryn"
tessaryn.sinks.install()                            # sqlite3, psycopg, subprocess, os.system
app = Flask(__name__)
app.wsgi_app = tessaryn.wsgi.Middleware(app.wsgi_app, mode="block")

db = sqlite3.connect(":memory:", check_same_thread=False)
db.executescript("CREATE TABLE users (id INT, name TEXT, password TEXT);"
                 "INSERT INTO users VALUES (1, 'ana', 'secret');")


@app.get("/items")
def items():
    rows = db.execute("SELECT name FROM users WHERE id = ?", (request.args["id"],)).fetchall()
    return jsonify([r[0] for r in rows])
