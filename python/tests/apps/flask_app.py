"""A small Flask application with the tessaryn.flask extension (tessaryn.wsgi.Middleware inside
it), served by gunicorn in the tests."""

from flask import Flask, jsonify, request

from tessaryn.flask import Tessaryn
from _shared import EXCLUDE_RULES, MODE, pg_items, ping, sqlite_items

app = Flask(__name__)
app.config["TESSARYN"] = {"exclude_paths": ["/counters"], "exclude_rules": EXCLUDE_RULES}
guard = Tessaryn(app, mode=MODE)


@app.get("/hello")
def hello():
    return jsonify(ok=True)


@app.post("/echo")
def echo():
    return request.get_data(), 200, {"Content-Type": "application/octet-stream"}


@app.get("/items")
def items():
    return jsonify(sqlite_items(request.args["id"], bound=False))


@app.get("/items-bound")
def items_bound():
    return jsonify(sqlite_items(request.args["id"], bound=True))


@app.get("/pg/items")
def pg():
    return jsonify(pg_items(request.args["id"], bound=False))


@app.get("/pg/items-bound")
def pg_bound():
    return jsonify(pg_items(request.args["id"], bound=True))


@app.get("/ping")
def ping_host():
    return jsonify(out=ping(request.args["host"]))


@app.post("/upload")
def upload():
    return jsonify(fields=dict(request.form), files=[f.filename for f in request.files.values()])


@app.get("/counters")
def counters():
    return jsonify(guard.counters.snapshot())
