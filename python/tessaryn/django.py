"""Django middleware: one line in settings.py.

    MIDDLEWARE = ["tessaryn.django.Middleware", ...]   # first, before the others
    TESSARYN = {"mode": "block", "exclude_paths": ["/health"]}   # optional; also TESSARYN_* env

It runs wherever Django handles a request (runserver, gunicorn and the other WSGI servers,
uvicorn and the other ASGI servers through asgi.py, and django.test.Client), hands the request's
parts to the library, keeps the handle for the sink guards (tessaryn.sinks) while the view runs,
and answers a refused request with Django's own JsonResponse (403 for an attack, 413 past a
limit, 400 for a request no single reading covers). A sink call the guards stop in a view
becomes the same 403 through process_exception, so Django neither logs a traceback nor answers
500.
"""

from __future__ import annotations

import io

from django.conf import settings
from django.core.exceptions import RequestDataTooBig
from django.http import JsonResponse

from ._runtime import (CURRENT, BlockedError, Guard, RequestContext, _MESSAGES,
                       new_request_id)
from .wsgi import _ReplayInput, request_parts

__all__ = ["Middleware"]


def _body(request, limit: int):
    """The body up to the limit, leaving Django able to read it all again (request.body when
    Django allows it; past DATA_UPLOAD_MAX_MEMORY_SIZE a prefix read from its stream, which is
    then replayed in front of the rest)."""
    try:
        length = int(request.META.get("CONTENT_LENGTH") or 0)
    except ValueError:
        length = 0
    if length <= 0 and not request.META.get("wsgi.input_terminated"):
        return b"", -1
    if length and length <= limit:
        try:
            return request.body, -1
        except RequestDataTooBig:
            pass
    stream = request._stream
    head = stream.read(limit)
    request._stream = io.BufferedReader(_ReplayInput(head, stream))
    return head, length if length > len(head) else -1


def _answer(status: int, request_id: str) -> JsonResponse:
    response = JsonResponse({"error": _MESSAGES.get(status, "request refused"),
                             "request_id": request_id}, status=status)
    response["X-Request-Id"] = request_id
    return response


class Middleware:
    """Django middleware; options come from settings.TESSARYN (a dict of tessaryn's Guard
    options: mode, rules, exclude_rules, exclude_paths, exclude_params, routes, max_body, ...),
    each also from the environment."""

    def __init__(self, get_response):
        self.get_response = get_response
        options = dict(getattr(settings, "TESSARYN", None) or {})
        self.guard = Guard(**options)

    @property
    def counters(self):
        return self.guard.counters

    def __call__(self, request):
        guard = self.guard
        if guard.mode == "off":
            return self.get_response(request)
        meta = request.META
        path = meta.get("SCRIPT_NAME", "") + meta.get("PATH_INFO", "")
        checker = guard.checker_for(path)
        if checker is None:
            return self.get_response(request)
        guard.counters.request()
        method, target, headers = request_parts(meta)
        body, total = _body(request, checker.max_body)
        try:
            result = checker.evaluate(method, target, headers, body, total)
        except Exception as error:  # noqa: BLE001 - the library failed: on_error decides
            status = guard.failed(error, request.method, path)
            if status is None:
                return self.get_response(request)
            return _answer(status, new_request_id())
        context = RequestContext(guard, result, request.method, path, meta.get("REMOTE_ADDR"),
                                 meta.get("HTTP_X_REQUEST_ID"), meta.get("HTTP_TRACEPARENT"))
        refused = guard.refusal(context)
        if refused is not None:
            context.finish()
            return _answer(refused, context.request_id)
        request.tessaryn = context
        token = CURRENT.set(context)
        try:
            response = self.get_response(request)
        except BaseException:
            context.finish(500)
            raise
        finally:
            CURRENT.reset(token)
        if context.sink_block is not None and context.mode == "block":
            response = _answer(403, context.request_id)  # whatever the view made of it
        elif context.action != "allowed":
            response["X-Request-Id"] = context.request_id
        context.finish(response.status_code)
        return response

    def process_exception(self, request, exception):
        if isinstance(exception, BlockedError):
            context = getattr(request, "tessaryn", None)
            if context is not None and context.mode == "block":
                context.status = 403
                return _answer(403, context.request_id)
        return None
