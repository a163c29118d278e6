"""A small Starlette application behind tessaryn.asgi.Middleware, served by uvicorn in the
tests. The database and shell endpoints are plain functions, run in Starlette's thread pool."""

from starlette.applications import Starlette
from starlette.middleware import Middleware
from starlette.responses import JSONResponse, Response
from starlette.routing import Route

import tessaryn
from _shared import EXCLUDE_RULES, MODE, pg_items, ping, sqlite_items


async def hello(request):
    return JSONResponse({"ok": True})


async def echo(request):
    return Response(await request.body(), media_type="application/octet-stream")


def items(request):
    return JSONResponse(sqlite_items(request.query_params["id"], bound=False))


def items_bound(request):
    return JSONResponse(sqlite_items(request.query_params["id"], bound=True))


def pg(request):
    return JSONResponse(pg_items(request.query_params["id"], bound=False))


def pg_bound(request):
    return JSONResponse(pg_items(request.query_params["id"], bound=True))


def ping_host(request):
    return JSONResponse({"out": ping(request.query_params["host"])})


async def upload(request):
    form = await request.form()
    fields = {k: v for k, v in form.items() if isinstance(v, str)}
    files = [v.filename for v in form.values() if not isinstance(v, str)]
    return JSONResponse({"fields": fields, "files": files})


async def counters(request):
    layer = request.app.middleware_stack  # built at start-up, the middleware in it
    while not isinstance(layer, tessaryn.asgi.Middleware):
        layer = layer.app
    return JSONResponse(layer.counters.snapshot())


routes = [Route("/hello", hello), Route("/echo", echo, methods=["POST"]),
          Route("/items", items), Route("/items-bound", items_bound), Route("/pg/items", pg),
          Route("/pg/items-bound", pg_bound), Route("/ping", ping_host),
          Route("/upload", upload, methods=["POST"]), Route("/counters", counters)]
# As the README shows it: the middleware inside Starlette's own error handling.
app = Starlette(routes=routes, middleware=[Middleware(
    tessaryn.asgi.Middleware, mode=MODE, exclude_paths=["/counters"],
    exclude_rules=EXCLUDE_RULES)])
