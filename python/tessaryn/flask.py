"""Flask extension: one line.

    from tessaryn.flask import Tessaryn
    Tessaryn(app)                 # or tessaryn_ext = Tessaryn(); tessaryn_ext.init_app(app)

Options come from the keyword arguments, then app.config["TESSARYN"] (a dict of tessaryn's
Guard options), then the environment (TESSARYN_MODE, ...), the later winning. The application's
WSGI callable is wrapped in tessaryn.wsgi.Middleware, and a sink call the guards stop
(tessaryn.BlockedError) is answered 403 by an error handler, so Flask neither logs a traceback
nor answers 500.
"""

from __future__ import annotations

from flask import jsonify

from ._runtime import CURRENT, BlockedError, Guard, _MESSAGES
from .wsgi import Middleware

__all__ = ["Tessaryn"]


class Tessaryn:
    def __init__(self, app=None, **options):
        self.options = options
        self.middleware = None
        if app is not None:
            self.init_app(app)

    def init_app(self, app) -> None:
        options = dict(self.options)
        options.update(app.config.get("TESSARYN") or {})
        guard = Guard(**options)
        self.middleware = Middleware(app.wsgi_app, guard=guard)
        app.wsgi_app = self.middleware
        app.register_error_handler(BlockedError, _blocked)
        app.extensions["tessaryn"] = self

    @property
    def counters(self):
        return self.middleware.guard.counters


def _blocked(error: BlockedError):
    context = CURRENT.get()
    request_id = context.request_id if context is not None else error.request_id
    response = jsonify(error=_MESSAGES[403], request_id=request_id)
    response.status_code = 403
    response.headers["X-Request-Id"] = request_id
    return response
