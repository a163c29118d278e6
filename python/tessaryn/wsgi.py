"""WSGI middleware: every request evaluated before the application runs.

    app.wsgi_app = tessaryn.wsgi.Middleware(app.wsgi_app, mode="block")

monitor: findings are logged (logger "tessaryn", one JSON object each) and counted.
block: a request with an attack finding is answered 403 with a small JSON body holding the
request id; a sink call stopped by the guards (tessaryn.sinks) turns the response into the same
403, whatever the application made of the exception.
The body is read once, up to the cap, and handed to the application unchanged.
"""

from __future__ import annotations

import io
from typing import Iterable, Optional

from ._runtime import CURRENT, BlockedError, Guard, RequestContext, block_response

__all__ = ["Middleware"]


def _wsgi_bytes(text: str) -> bytes:
    """WSGI carries request bytes as latin-1 text."""
    return text.encode("latin-1", "replace")


class _ReplayInput(io.RawIOBase):
    """The bytes already read for evaluation, then the rest of the original stream."""

    def __init__(self, head: bytes, rest):
        self._head = io.BytesIO(head)
        self._rest = rest

    def readable(self):
        return True

    def readinto(self, buffer):
        n = self._head.readinto(buffer)
        if n:
            return n
        data = self._rest.read(len(buffer))
        buffer[:len(data)] = data
        return len(data)


def _read_body(environ, cap: int) -> bytes:
    """Reads at most cap + 1 bytes (enough to know the body is longer) and puts a stream that
    replays them in front of the rest."""
    stream = environ.get("wsgi.input")
    if stream is None:
        return b""
    try:
        length = int(environ.get("CONTENT_LENGTH") or 0)
    except ValueError:
        length = 0
    if length > 0:
        want = min(length, cap + 1)
    elif environ.get("wsgi.input_terminated"):
        want = cap + 1  # chunked: read to the end or the cap
    else:
        return b""
    chunks, got = [], 0
    while got < want:
        chunk = stream.read(want - got)
        if not chunk:
            break
        chunks.append(chunk)
        got += len(chunk)
    head = b"".join(chunks)
    if got < want or (length > 0 and got == length):
        environ["wsgi.input"] = io.BytesIO(head)  # the whole body is in memory
    else:
        environ["wsgi.input"] = io.BufferedReader(_ReplayInput(head, stream))
    return head


class Middleware:
    """tessaryn.wsgi.Middleware(app, mode="monitor"|"block", *, library=None, rules=ALL_RULES,
    max_body=1 MiB, exclude_paths=(), exclude_params=(), exclude_rules=(), logger=None).
    `counters.snapshot()` gives the per-rule counts."""

    def __init__(self, app, mode: str = "monitor", **options):
        self.app = app
        self.guard = Guard(mode=mode, **options)

    @property
    def counters(self):
        return self.guard.counters

    def __call__(self, environ, start_response):
        path = _wsgi_bytes(environ.get("SCRIPT_NAME", "") + environ.get("PATH_INFO", ""))
        path_text = path.decode("utf-8", "replace")
        if self.guard.excluded(path_text):
            return self.app(environ, start_response)
        body = _read_body(environ, self.guard.max_body)
        headers = [(_wsgi_bytes(k[5:].replace("_", "-").title()), _wsgi_bytes(v))
                   for k, v in environ.items() if k.startswith("HTTP_")]
        if environ.get("CONTENT_TYPE"):
            headers.append((b"Content-Type", _wsgi_bytes(environ["CONTENT_TYPE"])))
        method = environ.get("REQUEST_METHOD", "GET")
        context, block = self.guard.inspect(
            method, path_text, raw_path=path,
            query_string=_wsgi_bytes(environ.get("QUERY_STRING", "")), headers=headers, body=body)
        if block:
            return self._blocked(context, start_response)

        def guarded_start_response(status, response_headers, exc_info=None):
            if context.sink_block is not None and context.mode == "block":
                context.response_replaced = True
                status, response_headers, _ = block_response(context)
            return start_response(status, response_headers, exc_info)

        token = CURRENT.set(context)
        try:
            iterable = self.app(environ, guarded_start_response)
        except BlockedError:
            if context.mode != "block":
                raise
            return self._blocked(context, start_response)
        finally:
            CURRENT.reset(token)
        return _GuardedIterable(iterable, context)

    @staticmethod
    def _blocked(context: RequestContext, start_response):
        status, headers, body = block_response(context)
        start_response(status, headers)
        return [body]


class _GuardedIterable:
    """The application's response, produced with the request's context set (a generator's SQL
    runs while the server iterates), replaced by the block body once a sink call was stopped."""

    def __init__(self, iterable: Iterable[bytes], context: RequestContext):
        self._iterable = iterable
        self._iterator: Optional[Iterable[bytes]] = None
        self._context = context
        self._done = False

    def __iter__(self):
        return self

    def __next__(self) -> bytes:
        if self._done:
            raise StopIteration
        if self._context.response_replaced:
            self._done = True
            self.close_app()
            return block_response(self._context)[2]
        token = CURRENT.set(self._context)
        try:
            if self._iterator is None:
                self._iterator = iter(self._iterable)
            chunk = next(self._iterator)
            if self._context.response_replaced:  # start_response came from inside the iteration
                self._done = True
                self.close_app()
                return block_response(self._context)[2]
            return chunk
        except BlockedError:
            if self._context.mode != "block":
                raise
            self._done = True
            return b""  # headers are already on their way; end the body here
        finally:
            CURRENT.reset(token)

    def close_app(self):
        close, self._iterable = getattr(self._iterable, "close", None), ()
        if close is not None:
            close()

    def close(self):
        self.close_app()
