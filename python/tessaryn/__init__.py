"""Python host package of libtessaryn_c: request-data analysis for an application-security agent.

    import tessaryn
    app.wsgi_app = tessaryn.wsgi.Middleware(app.wsgi_app, mode="block")   # or tessaryn.asgi
    tessaryn.sinks.install()                      # SQL and shell sinks checked per request

    with tessaryn.check_request("GET", "/items", b"id=1%27%20OR%20%271%27%3D%271") as result:
        result.findings                           # read by the library; result is the handle
    lib = tessaryn.Library()                      # every export, or Library("/path/to/.so")
    lib.evaluate_input("1' OR '1'='1")            # [Verdict(rule=SQL_INJECTION, ...)]
"""

from ._runtime import (BlockedError, ConfigurationError, Counters, JsonFormatter,
                       current_request)
from ._version import VERSION as __version__
from .api import Library, TessarynError
from .request import Finding, RequestChecker, RequestResult, check_request, default_library
from .types import (ALL_RULES, BatchFinding, DbType, GroupedBatchResult, GroupedFinding,
                    InputType, LogLevel, RequestSinkResult, RuleTiming, RuleType, SinkResult,
                    Verdict)
from . import asgi, sinks, wsgi  # noqa: E402  (tessaryn.wsgi.Middleware and friends)

__all__ = [
    "ALL_RULES", "BatchFinding", "BlockedError", "ConfigurationError", "Counters", "DbType", "Finding",
    "GroupedBatchResult", "GroupedFinding", "InputType", "JsonFormatter", "Library", "LogLevel", "RequestChecker",
    "RequestResult", "RequestSinkResult", "RuleTiming", "RuleType", "SinkResult", "TessarynError",
    "Verdict", "asgi", "check_request", "current_request", "default_library", "sinks", "wsgi",
    "__version__",
]
