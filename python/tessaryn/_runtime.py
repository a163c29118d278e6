"""What every integration shares: the options (checked at start-up, also read from the
environment), the per-request context the sink guards read, the decision to refuse a request,
the audit record and the counters."""

from __future__ import annotations

import contextvars
import itertools
import json
import logging
import os
import re
import threading
import time
from typing import Dict, Iterable, List, Mapping, Optional, Sequence, Tuple

from ._version import VERSION
from .api import Library, TessarynError
from .request import (DEFAULT_MAX_BODY, DEFAULT_MAX_DEPTH, DEFAULT_MAX_LABEL_BYTES,
                      DEFAULT_MAX_VALUES, RequestChecker, RequestResult, rule_mask)
from .types import ALL_RULES, InputType, RequestSinkResult

MODES = ("off", "monitor", "block")
ON_ERROR = ("open", "closed")
EVENT_LOGGER = "tessaryn"
MAX_FINDINGS = 50          # findings kept in one audit record; the rest are counted
OFFLOAD_BYTES = 64 << 10   # ASGI: bodies past this are evaluated off the event loop
MAX_LABEL_CHARS = 256      # a label names a parameter or key the client chose: kept short
MAX_PATH_CHARS = 2048

# Status of a request refused in block mode: an attack, a body past the limits, a body no
# single reading covers (what frameworks answer for a body they cannot parse).
STATUS_ATTACK, STATUS_TOO_LARGE, STATUS_AMBIGUOUS, STATUS_ERROR = 403, 413, 400, 503
_REASONS = {403: "Forbidden", 413: "Content Too Large", 400: "Bad Request",
            503: "Service Unavailable"}
_MESSAGES = {403: "request blocked", 413: "request body too large",
             400: "request could not be read unambiguously", 503: "request not checked"}


# Input types as the library and the command-line tool name them (ParameterValue, JsonKey, ...).
INPUT_TYPE_NAMES = {t: "".join(w.title() for w in t.name.split("_")) for t in InputType}


class ConfigurationError(ValueError):
    """An option (argument or environment variable) that cannot be used."""


class BlockedError(Exception):
    """A sink call (SQL statement, shell command) was stopped before it ran."""

    def __init__(self, message: str, event: Optional[dict] = None):
        super().__init__(message)
        self.event = event or {}

    @property
    def request_id(self) -> str:
        return self.event.get("request_id", "")


class Counters:
    """Counts of one middleware (one Guard) in one process: a server with several worker
    processes has one set per worker. Safe to read from any thread: requests seen, requests
    refused (and sink calls stopped), findings per rule id, sink break-outs per rule id,
    library failures."""

    def __init__(self):
        self._lock = threading.Lock()
        self._findings: Dict[str, int] = {}
        self._sinks: Dict[str, int] = {}
        self._requests = 0
        self._blocked = 0
        self._errors = 0

    def request(self) -> None:
        # One increment per request: a lock would cost more than the rest of a clean request's
        # bookkeeping, and the count is a statistic (the GIL keeps it close).
        self._requests += 1

    def findings(self, rule_ids: Iterable[str], blocked: bool) -> None:
        with self._lock:
            self._blocked += blocked
            for rule_id in rule_ids:
                self._findings[rule_id] = self._findings.get(rule_id, 0) + 1

    def sink(self, rule_id: str, blocked: bool) -> None:
        with self._lock:
            self._sinks[rule_id] = self._sinks.get(rule_id, 0) + 1
            self._blocked += blocked

    def error(self) -> None:
        with self._lock:
            self._errors += 1

    def snapshot(self) -> dict:
        with self._lock:
            return {"requests": self._requests, "blocked": self._blocked,
                    "findings": dict(self._findings), "sinks": dict(self._sinks),
                    "errors": self._errors}


# ---- request ids ----

_ID_PREFIX = os.urandom(6).hex()
_ID_COUNTER = itertools.count(1)
_GIVEN_ID = re.compile(r"[A-Za-z0-9._:@/+=-]{1,128}")
_TRACEPARENT = re.compile(r"[0-9a-f]{2}-([0-9a-f]{32})-[0-9a-f]{16}-[0-9a-f]{2}")


def new_request_id() -> str:
    """Unique per process start and request, without a system call per request."""
    return f"{_ID_PREFIX}{next(_ID_COUNTER):010x}"


def request_id_from(x_request_id: Optional[str], traceparent: Optional[str]) -> str:
    """The id the client or a proxy gave (X-Request-Id, else the trace id of a W3C traceparent)
    when it is a plain token; anything else could forge log lines, so a new id is made."""
    if x_request_id and _GIVEN_ID.fullmatch(x_request_id):
        return x_request_id
    if traceparent:
        match = _TRACEPARENT.fullmatch(traceparent.strip())
        if match and match.group(1) != "0" * 32:
            return match.group(1)
    return new_request_id()


def _short(text: str, limit: int) -> str:
    return text if len(text) <= limit else text[:limit] + "…"


# ---- the request context ----

class RequestContext:
    """The request being handled on this task or thread, as the sink guards see it."""

    __slots__ = ("guard", "result", "mode", "method", "path", "client", "_request_id",
                 "_given_id", "_traceparent", "status", "action", "sink_findings", "sink_block",
                 "response_replaced", "finished", "started")

    def __init__(self, guard: "Guard", result: RequestResult, method: str, path: str,
                 client: Optional[str] = None, given_id: Optional[str] = None,
                 traceparent: Optional[str] = None):
        self.guard = guard
        self.result = result
        self.mode = guard.mode
        self.method = method
        self.path = path
        self.client = client
        self._request_id = None
        self._given_id = given_id
        self._traceparent = traceparent
        self.status: Optional[int] = None
        self.action = "allowed"
        self.sink_findings: List[dict] = []
        self.sink_block: Optional[dict] = None  # the sink call stopped in block mode
        self.response_replaced = False
        self.finished = False
        self.started = time.time()

    @property
    def request_id(self) -> str:
        if self._request_id is None:  # made when first needed: a clean request never needs it
            self._request_id = request_id_from(self._given_id, self._traceparent)
        return self._request_id

    @property
    def logger(self) -> logging.Logger:
        return self.guard.logger

    @property
    def counters(self) -> Counters:
        return self.guard.counters

    def event(self, **fields) -> dict:
        base = {"method": self.method, "path": _short(self.path, MAX_PATH_CHARS),
                "request_id": self.request_id, "mode": self.mode}
        base.update(fields)
        return base

    def sink_finding(self, sink: str, rule_id: str, found: RequestSinkResult,
                     **details) -> dict:
        """A value that broke out of its token at a sink: recorded for the request's audit
        record, counted, and returned as the event a BlockedError carries."""
        block = self.mode == "block"
        finding = {"rule": rule_id, "label": _short(found.label, MAX_LABEL_CHARS),
                   "input_type": INPUT_TYPE_NAMES[found.input_type], "sink": sink,
                   "start": found.start_index, "end": found.end_index,
                   "boundary": found.boundary_overrun_index,
                   "action": "blocked" if block else "monitored"}
        finding.update(details)
        self.sink_findings.append(finding)
        self.counters.sink(rule_id, block)
        if block:
            self.action = "blocked"
            self.sink_block = self.event(event="sink", **finding)
            return self.sink_block
        if self.action == "allowed":
            self.action = "monitored"
        return self.event(event="sink", **finding)

    def finish(self, status: Optional[int] = None) -> None:
        """The request ended: its audit record (when it had something to say) and the handle."""
        if self.finished:
            return
        self.finished = True
        if status is not None and self.status is None:
            self.status = status
        try:
            if self.result.findings or self.sink_findings or self.result.flags & 3:
                self.guard.audit(self)
        finally:
            self.result.close()


CURRENT: contextvars.ContextVar[Optional[RequestContext]] = contextvars.ContextVar(
    "tessaryn_request", default=None)


def current_request() -> Optional[RequestContext]:
    return CURRENT.get()


# ---- options ----

def _env_list(value: str) -> List[str]:
    return [item.strip() for item in value.split(",") if item.strip()]


def _env_int(name: str, value: str) -> int:
    try:
        return int(value.replace("_", ""), 0)
    except ValueError:
        raise ConfigurationError(f"{name}={value!r} is not an integer") from None


# option name: (environment variable, how its text becomes the option's value)
ENVIRONMENT = {
    "mode": ("TESSARYN_MODE", lambda n, v: v.strip().lower()),
    "on_error": ("TESSARYN_ON_ERROR", lambda n, v: v.strip().lower()),
    "rules": ("TESSARYN_RULES", lambda n, v: _env_list(v)),
    "exclude_rules": ("TESSARYN_EXCLUDE_RULES", lambda n, v: _env_list(v)),
    "exclude_paths": ("TESSARYN_EXCLUDE_PATHS", lambda n, v: _env_list(v)),
    "exclude_params": ("TESSARYN_EXCLUDE_PARAMS", lambda n, v: _env_list(v)),
    "routes": ("TESSARYN_ROUTES", lambda n, v: _env_json(n, v)),
    "max_body": ("TESSARYN_MAX_BODY", _env_int),
    "max_values": ("TESSARYN_MAX_VALUES", _env_int),
    "max_depth": ("TESSARYN_MAX_DEPTH", _env_int),
    "max_label_bytes": ("TESSARYN_MAX_LABEL_BYTES", _env_int),
    "max_findings": ("TESSARYN_MAX_FINDINGS", _env_int),
    "offload_bytes": ("TESSARYN_OFFLOAD_BYTES", _env_int),
}


def _env_json(name: str, value: str):
    try:
        return json.loads(value)
    except ValueError as e:
        raise ConfigurationError(f"{name} is not JSON: {e}") from None


def _path_option(option: str, path) -> Tuple[str, ...]:
    """A path as its segments; `*` stands for any one segment."""
    if not isinstance(path, str) or not path.startswith("/"):
        raise ConfigurationError(f"{option}: {path!r} is not a path starting with '/'")
    return tuple(s for s in path.split("/") if s)


def _list_option(option: str, value) -> Tuple:
    """The items of an option that takes a list; a string in its place is refused (it would be
    read as a list of its characters)."""
    if isinstance(value, (str, bytes)):
        raise ConfigurationError(f"{option} must be a list, not the string {value!r} "
                                 f"(write [{value!r}])")
    try:
        return tuple(value)
    except TypeError:
        raise ConfigurationError(f"{option} must be a list, not {value!r}") from None


def _string_list(option: str, value) -> Tuple[str, ...]:
    items = _list_option(option, value)
    for item in items:
        if not isinstance(item, str) or not item:
            raise ConfigurationError(f"{option} holds {item!r}, not a non-empty string")
    return items


def _segments_match(pattern: Tuple[str, ...], segments: Sequence[str]) -> bool:
    """A path is under a pattern when its first segments are the pattern's: `/health` covers
    `/health` and `/health/db`, never `/healthz`."""
    if len(segments) < len(pattern):
        return False
    for want, have in zip(pattern, segments):
        if want != have and want != "*":
            return False
    return True


class Guard:
    """A middleware's options and its request-level decisions.

    mode: "off" (nothing is evaluated), "monitor" (findings are recorded), "block" (a request
    with an attack finding is answered 403, one past a limit 413, one no single reading covers
    400; a sink call a request value breaks out of is stopped). on_error: "open" (a library
    failure is logged as an error event and the request goes on unchecked) or "closed" (it is
    answered 503), the same in every mode. Every option may also come from the environment
    (TESSARYN_MODE, TESSARYN_EXCLUDE_PATHS=/health,/metrics, ...; see ENVIRONMENT), which wins
    over the arguments so operations can change a deployed application's mode."""

    def __init__(self, mode: str = "monitor", *, library: Optional[Library] = None,
                 rules=ALL_RULES, exclude_rules=(), exclude_paths=(), exclude_params=(),
                 routes: Optional[Mapping[str, Mapping]] = None,
                 max_body: int = DEFAULT_MAX_BODY, max_values: int = DEFAULT_MAX_VALUES,
                 max_depth: int = DEFAULT_MAX_DEPTH,
                 max_label_bytes: int = DEFAULT_MAX_LABEL_BYTES,
                 max_findings: int = MAX_FINDINGS, offload_bytes: int = OFFLOAD_BYTES,
                 on_error: str = "open", logger: Optional[logging.Logger] = None,
                 environ: Optional[Mapping[str, str]] = None):
        options = dict(mode=mode, rules=rules, exclude_rules=exclude_rules,
                       exclude_paths=exclude_paths, exclude_params=exclude_params,
                       routes=routes, max_body=max_body, max_values=max_values,
                       max_depth=max_depth, max_label_bytes=max_label_bytes,
                       max_findings=max_findings, offload_bytes=offload_bytes,
                       on_error=on_error)
        environ = os.environ if environ is None else environ
        self.sources = {}
        for option, (variable, parse) in ENVIRONMENT.items():
            if environ.get(variable, "") != "":
                options[option] = parse(variable, environ[variable])
                self.sources[option] = variable
        self.mode = options["mode"]
        if self.mode not in MODES:
            raise ConfigurationError(f"mode must be one of {', '.join(MODES)}, "
                                     f"not {self.mode!r}")
        self.on_error = options["on_error"]
        if self.on_error not in ON_ERROR:
            raise ConfigurationError(f"on_error must be one of {', '.join(ON_ERROR)}, "
                                     f"not {self.on_error!r}")
        for option in ("max_findings", "offload_bytes"):
            value = options[option]
            if isinstance(value, bool) or not isinstance(value, int) or value < 0:
                raise ConfigurationError(f"{option} must be an integer >= 0, not {value!r}")
        self.max_findings = options["max_findings"]
        self.offload_bytes = options["offload_bytes"]
        self.exclude_paths = tuple(_path_option("exclude_paths", p)
                                   for p in _string_list("exclude_paths",
                                                         options["exclude_paths"]))
        self.logger = logger if logger is not None else logging.getLogger(EVENT_LOGGER)
        self.counters = Counters()
        self.library = library
        limits = {k: options[k] for k in ("max_body", "max_values", "max_depth",
                                           "max_label_bytes")}
        exclude_params = _string_list("exclude_params", options["exclude_params"])
        exclude_rules = _string_list_or_rules("exclude_rules", options["exclude_rules"])
        rules_option = options["rules"]
        if not isinstance(rules_option, int):
            rules_option = _string_list_or_rules("rules", rules_option)
        try:
            self.checker = RequestChecker(library, rules=rules_option,
                                          exclude_params=exclude_params,
                                          exclude_rules=exclude_rules, **limits)
            # Per-route exclusions: a checker of their own each, the longest route first.
            routes_option = options["routes"] or {}
            if not isinstance(routes_option, Mapping):
                raise ConfigurationError(f"routes must be a mapping of path to exclusions, "
                                         f"not {routes_option!r}")
            self.routes: List[Tuple[Tuple[str, ...], RequestChecker]] = []
            for path, route in routes_option.items():
                segments = _path_option("routes", path)
                if not isinstance(route, Mapping) or set(route) - {"rules", "params"}:
                    raise ConfigurationError(
                        f"routes[{path!r}] must be a mapping with 'rules' and/or 'params', "
                        f"not {route!r}")
                self.routes.append((segments, RequestChecker(
                    library, rules=rules_option,
                    exclude_params=exclude_params + _string_list(
                        f"routes[{path!r}]['params']", route.get("params", ())),
                    exclude_rules=exclude_rules + _string_list_or_rules(
                        f"routes[{path!r}]['rules']", route.get("rules", ())), **limits)))
        except (TypeError, ValueError) as e:
            if isinstance(e, ConfigurationError):
                raise
            raise ConfigurationError(str(e)) from None
        self.routes.sort(key=lambda r: -len(r[0]))
        self.max_body = self.checker.max_body
        self._path_rules = bool(self.exclude_paths or self.routes)

    # ---- per request ----

    def checker_for(self, path: str) -> Optional[RequestChecker]:
        """None when the path is excluded; else the checker of its route."""
        if not self._path_rules:
            return self.checker
        segments = [s for s in path.split("/") if s]
        for pattern in self.exclude_paths:
            if _segments_match(pattern, segments):
                return None
        for pattern, checker in self.routes:
            if _segments_match(pattern, segments):
                return checker
        return self.checker

    def refusal(self, context: RequestContext) -> Optional[int]:
        """The status a request is refused with in block mode, or None; records the action."""
        result = context.result
        if not (result.findings or result.flags & 3):
            return None
        block = None
        if self.mode == "block":
            if result.attack:
                block = STATUS_ATTACK
            elif result.truncated:
                block = STATUS_TOO_LARGE
            elif result.ambiguous:
                block = STATUS_AMBIGUOUS
        context.action = "blocked" if block else "monitored"
        if result.findings:
            self.counters.findings((f.rule_id for f in result.findings), block is not None)
        elif block:
            self.counters.findings((), True)
        if block:
            context.status = block
        return block

    def failed(self, error: BaseException, method: str, path: str) -> Optional[int]:
        """A library failure on a request: an error event through the package's logger, and
        the status to answer when failing closed (None: go on unchecked)."""
        self.counters.error()
        closed = self.on_error == "closed"
        record = {"event": "error", "time": _now(time.time()), "method": method,
                  "path": _short(path, MAX_PATH_CHARS), "mode": self.mode,
                  "action": "refused" if closed else "unchecked",
                  "status": STATUS_ERROR if closed else None,
                  "error": str(error), "library_version": VERSION}
        self.logger.error("tessaryn: the request could not be checked (%s); %s", error,
                          "refused" if closed else "it goes on unchecked",
                          extra={"tessaryn": record})
        return STATUS_ERROR if closed else None

    def audit(self, context: RequestContext) -> None:
        """One record per request that had findings, was refused or could not be read whole:
        labels, rule and pattern ids and scores, never a value."""
        result = context.result
        findings = [{"rule": f.rule_id, "label": _short(f.label, MAX_LABEL_CHARS),
                     "input_type": INPUT_TYPE_NAMES[f.input_type], "ids": list(f.matches),
                     "score": f.score, "repaired": f.repaired} for f in result.findings]
        findings.extend(context.sink_findings)
        total = len(findings)
        record = {
            "event": "request", "time": _now(context.started),
            "request_id": context.request_id, "client": context.client,
            "method": context.method, "path": _short(context.path, MAX_PATH_CHARS),
            "mode": context.mode, "action": context.action, "status": context.status,
            "findings": findings[:self.max_findings], "findings_total": total,
            "ambiguous": result.reasons, "limits": list(result.limits),
            "repaired": result.repaired, "library_version": VERSION,
        }
        rules = sorted({f["rule"] for f in findings})
        what = ", ".join(rules) if rules else ("ambiguous" if result.ambiguous else "limits")
        self.logger.warning("tessaryn: request %s %s (%s): %s", context.request_id,
                            context.action, context.status, what, extra={"tessaryn": record})


def _string_list_or_rules(option: str, value) -> Tuple:
    items = _list_option(option, value)
    try:
        rule_mask(list(items))  # unknown rule ids are refused here, with the known ones listed
    except (TypeError, ValueError) as e:
        raise ConfigurationError(f"{option}: {e}") from None
    return items


def _now(seconds: float) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + \
        f".{int(seconds * 1000) % 1000:03d}Z"


def block_body(context: RequestContext, status: int) -> bytes:
    return json.dumps({"error": _MESSAGES.get(status, "request refused"),
                       "request_id": context.request_id}).encode()


def block_response(context: RequestContext, status: int = STATUS_ATTACK
                   ) -> Tuple[str, List[Tuple[str, str]], bytes]:
    body = block_body(context, status)
    return f"{status} {_REASONS.get(status, 'Forbidden')}", [
        ("Content-Type", "application/json"), ("Content-Length", str(len(body))),
        ("X-Request-Id", context.request_id)], body


class JsonFormatter(logging.Formatter):
    """One JSON object per line: the audit record (the `tessaryn` attribute of the log record)
    with the logger's level and message, for those who want lines rather than fields."""

    def format(self, record: logging.LogRecord) -> str:
        data = dict(getattr(record, "tessaryn", None) or {})
        data.setdefault("time", _now(record.created))
        data["level"] = record.levelname
        data["message"] = record.getMessage()
        return json.dumps(data, ensure_ascii=False, separators=(",", ":"))


__all__ = ["BlockedError", "ConfigurationError", "Counters", "Guard", "JsonFormatter",
           "RequestContext", "TessarynError", "current_request"]
