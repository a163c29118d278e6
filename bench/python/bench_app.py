"""The benchmarked Flask application: a minimal JSON endpoint, a search endpoint reading its query
and a JSON POST endpoint, behind
tessaryn.wsgi.Middleware in the mode named by TESSARYN_BENCH_MODE (off, monitor, block)."""

import os

from flask import Flask, jsonify, request

import tessaryn

app = Flask(__name__)
MODE = os.environ.get("TESSARYN_BENCH_MODE", "off")
if MODE != "off":
    app.wsgi_app = tessaryn.wsgi.Middleware(app.wsgi_app, mode=MODE)


@app.get("/min")
def minimal():
    return jsonify(ok=True)


@app.get("/search")
def search():
    return jsonify(q=request.args.get("q", ""), page=request.args.get("page", "1"))


@app.post("/post")
def post():
    return jsonify(n=len(request.get_json()["items"]))
