"""What the WSGI and ASGI middleware share: the per-request context the sink guards read, the
decision to block, the JSON events and the counters."""

from __future__ import annotations

import contextvars
import itertools
import json
import logging
import os
import threading
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Tuple, Union

from .api import Library
from .request import DEFAULT_MAX_BODY, RequestChecker, RequestResult
from .types import ALL_RULES, RuleType

MODES = ("monitor", "block")
EVENT_LOGGER = "tessaryn"


class BlockedError(Exception):
    """A sink call (SQL statement, shell command) was stopped before it ran."""

    def __init__(self, message: str, event: Optional[dict] = None):
        super().__init__(message)
        self.event = event or {}

    @property
    def request_id(self) -> str:
        return self.event.get("request_id", "")


class Counters:
    """Per-rule counts of one middleware instance (per process), safe to read from any thread:
    findings per rule id, sink break-outs per rule id, requests seen and requests blocked."""

    def __init__(self):
        self._lock = threading.Lock()
        self._findings: Dict[str, int] = {}
        self._sinks: Dict[str, int] = {}
        self._requests = 0
        self._blocked = 0

    def request(self, rule_ids: Iterable[str], blocked: bool) -> None:
        with self._lock:
            self._requests += 1
            self._blocked += blocked
            for rule_id in rule_ids:
                self._findings[rule_id] = self._findings.get(rule_id, 0) + 1

    def sink(self, rule_id: str, blocked: bool) -> None:
        with self._lock:
            self._sinks[rule_id] = self._sinks.get(rule_id, 0) + 1
            self._blocked += blocked

    def snapshot(self) -> dict:
        with self._lock:
            return {"requests": self._requests, "blocked": self._blocked,
                    "findings": dict(self._findings), "sinks": dict(self._sinks)}


@dataclass
class RequestContext:
    """The request being handled on this task or thread, as the sink guards see it."""

    request_id: str
    method: str
    path: str
    mode: str
    result: RequestResult
    logger: logging.Logger
    counters: Counters
    sink_block: Optional[dict] = None  # the event of a sink call stopped in block mode
    response_replaced: bool = False

    def event(self, **fields) -> dict:
        base = {"method": self.method, "path": self.path, "request_id": self.request_id,
                "mode": self.mode}
        base.update(fields)
        return base


# Request ids: unique per process start and request, without a system call per request.
_ID_PREFIX = os.urandom(6).hex()
_ID_COUNTER = itertools.count(1)


def new_request_id() -> str:
    return f"{_ID_PREFIX}{next(_ID_COUNTER):010x}"


CURRENT: contextvars.ContextVar[Optional[RequestContext]] = contextvars.ContextVar(
    "tessaryn_request", default=None)


def current_request() -> Optional[RequestContext]:
    return CURRENT.get()


def emit(logger: logging.Logger, event: dict) -> None:
    """One JSON object per event. Events carry labels, ids and scores, never a request value,
    so no cookie, credential or other secret reaches the log."""
    logger.warning(json.dumps(event, ensure_ascii=False, separators=(",", ":")))


@dataclass
class Guard:
    """A middleware's configuration and its request-level decision."""

    mode: str = "monitor"
    library: Optional[Library] = None
    rules: Union[RuleType, int] = ALL_RULES
    max_body: int = DEFAULT_MAX_BODY
    exclude_paths: Tuple[str, ...] = ()
    exclude_params: Tuple[str, ...] = ()
    exclude_rules: Tuple[Union[str, RuleType], ...] = ()
    logger: Optional[logging.Logger] = None
    checker: RequestChecker = field(init=False)
    counters: Counters = field(init=False, default_factory=Counters)

    def __post_init__(self):
        if self.mode not in MODES:
            raise ValueError(f"mode must be one of {MODES}, not {self.mode!r}")
        self.exclude_paths = tuple(self.exclude_paths)
        self.checker = RequestChecker(self.library, rules=self.rules, max_body=self.max_body,
                                      exclude_params=self.exclude_params,
                                      exclude_rules=self.exclude_rules)
        if self.logger is None:
            self.logger = logging.getLogger(EVENT_LOGGER)

    def excluded(self, path: str) -> bool:
        return any(path.startswith(prefix) for prefix in self.exclude_paths)

    def inspect(self, method: str, path: str, raw_path: Optional[bytes] = None,
                **request) -> Tuple[RequestContext, bool]:
        """Evaluates the request (its path as bytes when the host has them, so bad UTF-8 is
        reported), logs one event per finding; True when it is to be blocked."""
        result = self.checker.check(method, path if raw_path is None else raw_path, **request)
        context = RequestContext(new_request_id(), method, path, self.mode, result, self.logger,
                                 self.counters)
        if not result.findings:
            self.counters.request((), False)
            return context, False
        block = self.mode == "block" and result.attack
        action = "blocked" if block else "monitored"
        for f in result.findings:
            emit(self.logger, context.event(
                event="finding", action=action, rule=f.rule_id, label=f.label,
                input_type=f.input_type.name, ids=list(f.matches), score=f.score,
                repaired=f.repaired, truncated=result.truncated))
        self.counters.request((f.rule_id for f in result.findings), block)
        return context, block


def block_response(context: RequestContext) -> Tuple[str, List[Tuple[str, str]], bytes]:
    body = json.dumps({"error": "request blocked", "request_id": context.request_id}).encode()
    return "403 Forbidden", [("Content-Type", "application/json"),
                             ("Content-Length", str(len(body))),
                             ("X-Request-Id", context.request_id)], body
