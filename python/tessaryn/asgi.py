"""ASGI middleware: every HTTP request evaluated before the application runs.

    app = tessaryn.asgi.Middleware(app, mode="block")

Same modes, events, counters and options as tessaryn.wsgi.Middleware. The body is received up to
the cap before the application starts and replayed to it unchanged; the rest streams through.
Other scope types (websocket, lifespan) pass untouched.
"""

from __future__ import annotations

from typing import List
from urllib.parse import unquote_to_bytes

from ._runtime import CURRENT, BlockedError, Guard, RequestContext, block_response

__all__ = ["Middleware"]


class Middleware:
    """tessaryn.asgi.Middleware(app, mode="monitor"|"block", **options); options as for the
    WSGI middleware. `counters.snapshot()` gives the per-rule counts."""

    def __init__(self, app, mode: str = "monitor", **options):
        self.app = app
        self.guard = Guard(mode=mode, **options)

    @property
    def counters(self):
        return self.guard.counters

    async def __call__(self, scope, receive, send):
        if scope.get("type") != "http":
            return await self.app(scope, receive, send)
        path = scope.get("root_path", "") + scope.get("path", "")
        if self.guard.excluded(path):
            return await self.app(scope, receive, send)

        # Receive up to cap + 1 bytes (enough to know the body is longer), keep the messages.
        held: List[dict] = []
        size, more = 0, True
        while more and size <= self.guard.max_body:
            message = await receive()
            held.append(message)
            if message.get("type") != "http.request":
                break
            size += len(message.get("body", b""))
            more = message.get("more_body", False)
        body = b"".join(m.get("body", b"") for m in held if m.get("type") == "http.request")

        async def replay():
            if held:
                return held.pop(0)
            return await receive()

        raw_path = scope.get("raw_path")
        context, block = self.guard.inspect(
            scope.get("method", "GET"), path,
            raw_path=unquote_to_bytes(raw_path) if raw_path else None,
            query_string=scope.get("query_string", b""), headers=scope.get("headers", ()),
            body=body)
        if block:
            return await self._blocked(context, send)

        started = False

        async def guarded_send(message):
            nonlocal started
            if context.response_replaced:
                return  # the block answer went out instead of the application's
            if message.get("type") == "http.response.start":
                if context.sink_block is not None and context.mode == "block":
                    context.response_replaced = True
                    return await self._blocked(context, send)
                started = True
            await send(message)

        token = CURRENT.set(context)
        try:
            await self.app(scope, replay, guarded_send)
        except BlockedError:
            if context.mode != "block" or started:
                raise
            if not context.response_replaced:
                context.response_replaced = True
                await self._blocked(context, send)
        finally:
            CURRENT.reset(token)

    @staticmethod
    async def _blocked(context: RequestContext, send):
        status, headers, body = block_response(context)
        await send({"type": "http.response.start", "status": int(status.split()[0]),
                    "headers": [(k.lower().encode(), v.encode()) for k, v in headers]})
        await send({"type": "http.response.body", "body": body})
