"""WSGI middleware: every request handed to the library before the application runs.

    app.wsgi_app = tessaryn.wsgi.Middleware(app.wsgi_app, mode="block")

The request's parts go to the library as received: the method, the raw target (the server's
RAW_URI or REQUEST_URI when it gives one, else the path re-quoted with the query string), the
headers and the body bytes, read once up to the body limit and handed to the application
unchanged. The request's handle answers the sink guards (tessaryn.sinks) while the application
runs and is released when the response is closed.

monitor: findings go into one audit record per request (logger "tessaryn") and the counters.
block: an attack finding is answered 403, a body past a limit 413, a request no single reading
covers 400, each with a small JSON body holding the request id; a sink call the guards stop
turns the response into the same 403, whatever the application made of the exception.
"""

from __future__ import annotations

import io
import re
from typing import Iterable, List, Optional, Tuple
from urllib.parse import quote

from ._runtime import (CURRENT, BlockedError, Guard, RequestContext, block_response)

__all__ = ["Middleware"]

# WSGI gives header names as HTTP_USER_AGENT; the library labels them as sent (User-Agent).
# Every environ key seen is kept here with its header name (None: not a header), so a request
# costs one lookup per key. Bounded: the client chooses the names of its headers.
_HEADER_NAMES: dict = {"CONTENT_TYPE": None, "CONTENT_LENGTH": None}
_MAX_HEADER_NAMES = 4096
_UNKNOWN = object()


def _learn(key: str) -> Optional[bytes]:
    name = None
    if key[:5] == "HTTP_":
        name = key[5:].replace("_", "-").title().encode("latin-1", "replace")
    if len(_HEADER_NAMES) < _MAX_HEADER_NAMES:
        _HEADER_NAMES[key] = name
    return name


def _latin1(text: str) -> bytes:
    """WSGI carries request bytes as latin-1 text."""
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError:  # a server that decoded as something else
        return text.encode("utf-8", "surrogateescape")


def request_parts(environ) -> Tuple[bytes, bytes, List[Tuple[bytes, bytes]]]:
    """The method, raw target and header pairs of a WSGI request."""
    headers: list = []
    append = headers.append
    names = _HEADER_NAMES
    unknown = _UNKNOWN
    for key, value in environ.items():
        name = names.get(key, unknown)
        if name is None:
            continue
        if name is unknown:
            name = _learn(key)
            if name is None:
                continue
        try:
            append((name, value.encode("latin-1")))
        except (UnicodeEncodeError, AttributeError):
            if isinstance(value, str):
                append((name, _latin1(value)))
    content_type = environ.get("CONTENT_TYPE")
    if content_type:
        append((b"Content-Type", _latin1(content_type)))
    content_length = environ.get("CONTENT_LENGTH")
    if content_length:
        append((b"Content-Length", _latin1(content_length)))
    target = environ.get("RAW_URI") or environ.get("REQUEST_URI")
    query = environ.get("QUERY_STRING")
    if target:
        target = _latin1(target)
        if query and b"?" not in target:  # some servers and test clients leave it out
            target += b"?" + _latin1(query)
    else:
        path = _latin1(environ.get("SCRIPT_NAME", "") + environ.get("PATH_INFO", ""))
        if not _PLAIN_PATH.fullmatch(path):  # sent quoted: quoted again, as it was sent
            path = quote(path, safe="/;=:@!$&'()*+,~").encode("ascii")
        target = path or b"/"
        if query:
            target += b"?" + _latin1(query)
    method = environ.get("REQUEST_METHOD", "GET")
    return (_METHODS.get(method) or _latin1(method)), target, headers


_PLAIN_PATH = re.compile(rb"[A-Za-z0-9/._~!$&'()*+,;=:@-]*")
_METHODS = {m: m.encode() for m in ("GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH")}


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


def read_body(environ, limit: int) -> Tuple[bytes, int]:
    """Reads the body up to the limit (one byte more for a body of unknown length, to know it
    is longer) and puts a stream that replays it, then the rest, in the environ. Returns the
    bytes read and the body's whole length when it is known to be longer (else -1)."""
    stream = environ.get("wsgi.input")
    if stream is None:
        return b"", -1
    try:
        length = int(environ.get("CONTENT_LENGTH") or 0)
    except ValueError:
        length = 0
    if length > 0:
        want = min(length, limit)
    elif environ.get("wsgi.input_terminated"):
        want = limit + 1  # chunked: to the end or past the limit
    else:
        return b"", -1
    chunks, got = [], 0
    while got < want:
        chunk = stream.read(want - got)
        if not chunk:
            break
        chunks.append(chunk)
        got += len(chunk)
    head = chunks[0] if len(chunks) == 1 else b"".join(chunks)
    if type(head) is not bytes:
        head = bytes(head)
    if got < want or length == got:
        environ["wsgi.input"] = io.BytesIO(head)  # the whole body is in memory
        return head, -1
    environ["wsgi.input"] = io.BufferedReader(_ReplayInput(head, stream))
    return head, length if length > got else -1


class Middleware:
    """tessaryn.wsgi.Middleware(app, mode="monitor"|"block"|"off", **options); the options are
    tessaryn's Guard options (rules, exclude_rules, exclude_paths, exclude_params, routes,
    max_body, max_values, max_depth, max_label_bytes, max_findings, on_error, logger, library),
    checked here, each also from the environment. `counters.snapshot()` gives the counts."""

    def __init__(self, app, mode: str = "monitor", **options):
        self.app = app
        self.guard = options.pop("guard", None) or Guard(mode=mode, **options)

    @property
    def counters(self):
        return self.guard.counters

    def __call__(self, environ, start_response):
        guard = self.guard
        if guard.mode == "off":
            return self.app(environ, start_response)
        path = environ.get("SCRIPT_NAME", "") + environ.get("PATH_INFO", "")
        checker = guard.checker_for(path)
        if checker is None:
            return self.app(environ, start_response)
        guard.counters.request()
        method, target, headers = request_parts(environ)
        body, total = read_body(environ, checker.max_body)
        try:
            result = checker.evaluate(method, target, headers, body, total)
        except Exception as error:  # noqa: BLE001 - the library failed: on_error decides
            status = guard.failed(error, environ.get("REQUEST_METHOD", ""), path)
            if status is None:
                return self.app(environ, start_response)
            return _refuse(start_response, *block_response(_Unchecked(), status))
        context = RequestContext(guard, result, environ.get("REQUEST_METHOD", ""), path,
                                 environ.get("REMOTE_ADDR"), environ.get("HTTP_X_REQUEST_ID"),
                                 environ.get("HTTP_TRACEPARENT"))
        refused = guard.refusal(context)
        if refused is not None:
            context.finish()
            return _refuse(start_response, *block_response(context, refused))
        return self._run(context, environ, start_response)

    def _run(self, context: RequestContext, environ, start_response):
        def guarded_start_response(status, response_headers, exc_info=None):
            if context.sink_block is not None and context.mode == "block":
                context.response_replaced = True
                status, response_headers, _ = block_response(context)
                context.status = 403
            elif context.action != "allowed":  # the id of its audit record
                response_headers = list(response_headers) + [("X-Request-Id",
                                                              context.request_id)]
            context.status = _status_code(status)
            return start_response(status, response_headers, exc_info)

        token = CURRENT.set(context)
        try:
            iterable = self.app(environ, guarded_start_response)
        except BlockedError:
            if context.mode != "block":
                context.finish()
                raise
            context.response_replaced = True
            status, headers, body = block_response(context)
            context.finish(403)
            return _refuse(start_response, status, headers, body)
        except BaseException:
            context.finish(500)
            raise
        finally:
            CURRENT.reset(token)
        return _GuardedIterable(iterable, context)


class _Unchecked:
    """The request id of a request the library could not check (failing closed)."""

    def __init__(self):
        from ._runtime import new_request_id
        self.request_id = new_request_id()


def _status_code(status: str) -> Optional[int]:
    try:
        return int(status.split(None, 1)[0])
    except (ValueError, IndexError):
        return None


def _refuse(start_response, status, headers, body):
    start_response(status, headers)
    return [body]


class _GuardedIterable:
    """The application's response, produced with the request's context set (a generator's SQL
    runs while the server iterates), replaced by the block body once a sink call was stopped;
    closing it ends the request (audit record, handle released)."""

    def __init__(self, iterable: Iterable[bytes], context: RequestContext):
        self._iterable = iterable
        self._iterator = None
        self._context = context
        self._done = False

    def __iter__(self):
        return self

    def __next__(self) -> bytes:
        if self._done:
            raise StopIteration
        context = self._context
        if context.response_replaced:
            self._done = True
            self._close_app()
            return block_response(context)[2]
        token = CURRENT.set(context)
        try:
            if self._iterator is None:
                self._iterator = iter(self._iterable)
            chunk = next(self._iterator)
            if context.response_replaced:  # start_response came from inside the iteration
                self._done = True
                self._close_app()
                return block_response(context)[2]
            return chunk
        except BlockedError:
            if context.mode != "block":
                raise
            self._done = True
            return b""  # headers are already on their way; end the body here
        finally:
            CURRENT.reset(token)

    def _close_app(self):
        close, self._iterable = getattr(self._iterable, "close", None), ()
        if close is not None:
            close()

    def close(self):
        try:
            self._close_app()
        finally:
            self._context.finish()
