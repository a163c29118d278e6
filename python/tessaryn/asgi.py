"""ASGI middleware: every HTTP request handed to the library before the application runs.

    app = tessaryn.asgi.Middleware(app, mode="block")

Same modes, options, audit records and counters as tessaryn.wsgi.Middleware. The body is
received up to the limit before the application starts and replayed to it unchanged; the rest
streams through. A body past `offload_bytes` (64 KiB) is evaluated in a worker thread, so the
event loop is never held for more than a fraction of a millisecond (the library call releases
the GIL). Other scope types (websocket, lifespan) pass untouched. FastAPI and Starlette:
`app.add_middleware(tessaryn.asgi.Middleware, mode="block")`.
"""

from __future__ import annotations

import asyncio
from typing import List, Optional

from ._runtime import CURRENT, BlockedError, Guard, RequestContext, block_response

__all__ = ["Middleware"]

# ASGI servers give header names in lower case; the library labels them as sent, and the
# labels of every host read `header User-Agent`. Bounded: the client chooses the names.
_HEADER_NAMES: dict = {}
_MAX_HEADER_NAMES = 1024


def _title(name: bytes) -> bytes:
    titled = _HEADER_NAMES.get(name)
    if titled is None:
        titled = name.title() if name.islower() else name
        if len(_HEADER_NAMES) < _MAX_HEADER_NAMES:
            _HEADER_NAMES[name] = titled
    return titled


def _target(scope) -> bytes:
    raw_path = scope.get("raw_path")
    if not raw_path:
        raw_path = scope.get("path", "/").encode("utf-8", "surrogateescape")
    query = scope.get("query_string")
    return raw_path + b"?" + query if query else raw_path


def _header(headers, wanted: bytes) -> Optional[str]:
    for name, value in headers:
        if name == wanted:
            return value.decode("latin-1")
    return None


class Middleware:
    """tessaryn.asgi.Middleware(app, mode="monitor"|"block"|"off", **options); options as for
    the WSGI middleware, plus offload_bytes. `counters.snapshot()` gives the counts."""

    def __init__(self, app, mode: str = "monitor", **options):
        self.app = app
        self.guard = options.pop("guard", None) or Guard(mode=mode, **options)

    @property
    def counters(self):
        return self.guard.counters

    async def __call__(self, scope, receive, send):
        guard = self.guard
        if scope.get("type") != "http" or guard.mode == "off":
            return await self.app(scope, receive, send)
        path = scope.get("root_path", "") + scope.get("path", "")
        checker = guard.checker_for(path)
        if checker is None:
            return await self.app(scope, receive, send)
        guard.counters.request()

        # Receive up to the limit + 1 bytes (enough to know the body is longer), keep the
        # messages for the application.
        held: List[dict] = []
        size, more, limit = 0, True, checker.max_body
        raw_headers = scope.get("headers") or ()
        if scope.get("method") not in ("GET", "HEAD") or \
                any(n in (b"content-length", b"transfer-encoding") for n, _ in raw_headers):
            while more and size <= limit:
                message = await receive()
                held.append(message)
                if message.get("type") != "http.request":
                    break
                size += len(message.get("body", b""))
                more = message.get("more_body", False)
        if not held:
            body = b""
        elif len(held) == 1:
            body = held[0].get("body", b"") or b""
        else:
            body = b"".join(m.get("body", b"") for m in held if m.get("type") == "http.request")
        if type(body) is not bytes:
            body = bytes(body)

        async def replay():
            if held:
                return held.pop(0)
            return await receive()

        method = scope.get("method", "GET")
        headers = [(_title(n), v) for n, v in raw_headers]
        request_method = method.encode("latin-1", "replace")
        target = _target(scope)
        try:
            if len(body) > guard.offload_bytes:
                result = await asyncio.get_running_loop().run_in_executor(
                    None, checker.evaluate, request_method, target, headers, body)
            else:
                result = checker.evaluate(request_method, target, headers, body)
        except Exception as error:  # noqa: BLE001 - the library failed: on_error decides
            status = guard.failed(error, method, path)
            if status is None:
                return await self.app(scope, replay, send)
            from .wsgi import _Unchecked
            return await _send_block(send, *block_response(_Unchecked(), status))
        client = scope.get("client")
        context = RequestContext(guard, result, method, path,
                                 client[0] if client else None,
                                 _header(raw_headers, b"x-request-id"),
                                 _header(raw_headers, b"traceparent"))
        refused = guard.refusal(context)
        if refused is not None:
            context.finish()
            return await _send_block(send, *block_response(context, refused))
        await self._run(context, scope, replay, send)

    async def _run(self, context: RequestContext, scope, replay, send):
        started = False

        async def guarded_send(message):
            nonlocal started
            if context.response_replaced:
                return  # the block answer went out instead of the application's
            if message.get("type") == "http.response.start":
                if context.sink_block is not None and context.mode == "block":
                    context.response_replaced = True
                    context.status = 403
                    return await _send_block(send, *block_response(context))
                started = True
                context.status = message.get("status")
                if context.action != "allowed":  # the id of its audit record
                    message = dict(message, headers=list(message.get("headers", ())) + [
                        (b"x-request-id", context.request_id.encode())])
            await send(message)

        token = CURRENT.set(context)
        try:
            await self.app(scope, replay, guarded_send)
        except BlockedError:
            if context.mode != "block" or started:
                raise
            if not context.response_replaced:
                context.response_replaced = True
                context.status = 403
                await _send_block(send, *block_response(context))
        except BaseException:
            if context.status is None:
                context.status = 500
            raise
        finally:
            CURRENT.reset(token)
            context.finish()


async def _send_block(send, status, headers, body):
    await send({"type": "http.response.start", "status": int(status.split()[0]),
                "headers": [(k.lower().encode(), v.encode()) for k, v in headers]})
    await send({"type": "http.response.body", "body": body})
