"""Guards at the SQL and shell sinks, for the request being handled.

    tessaryn.sinks.install()    # once, at start-up; idempotent

patches, for the whole process: `sqlite3.connect` (connections it makes get guarded cursors),
the execute methods of `psycopg`'s cursors, `subprocess.Popen` (string commands and shell=True;
run, call, check_output and os.popen go through it) and `os.system`.

While a request is being handled (the middleware sets a context variable), each statement or
command text is searched for the request's values; every occurrence is asked to the library
(check_sql_injection_query with the connection's dialect, check_cmd_injection_query) with its span
in code points, Python's own string indexes. A value that breaks out of the token it was placed
in is logged (monitor) or stopped before the call runs with tessaryn.BlockedError (block), as the
middleware of the current request says. Bound parameters never appear in the statement text, so
parameterised queries pass untouched. Outside a request nothing is checked.
"""

from __future__ import annotations

import contextlib
import functools
import importlib
import logging
import os
import subprocess
import threading
from typing import Callable, Dict, Iterator, List, Optional, Tuple, Union

from ._runtime import CURRENT, BlockedError, Counters, RequestContext, emit, new_request_id
from .request import RequestResult, RequestValue, default_library
from .types import DbType, SinkResult

__all__ = ["install", "uninstall", "installed", "guarding", "check_sql", "check_command"]

MIN_VALUE_LENGTH = 2        # a one-character value cannot hold a boundary strictly inside it
MAX_OCCURRENCES = 16        # per value and text: bounds the work an attacker can ask for
_DB_NAMES = {DbType.SQLITE: "Sqlite", DbType.POSTGRES: "Postgres"}

_lock = threading.Lock()
_originals: Dict[Tuple[object, str], object] = {}


# ---- the check ----

def _candidates(context: RequestContext) -> List[RequestValue]:
    values = [v for v in context.result.values if len(v.text) >= MIN_VALUE_LENGTH]
    # A route parameter is a path segment, and only the segment occurs in the statement.
    path_values = [v for v in values if v.label == "path"]
    for v in path_values:
        for segment in v.text.split("/"):
            if len(segment) >= MIN_VALUE_LENGTH and segment != v.text:
                values.append(RequestValue("path", segment, v.input_type, v.repaired, v.name))
    return values


def _find_break_out(text: str, context: RequestContext,
                    ask: Callable[[str, int, int], Optional[SinkResult]],
                    literal: Callable[[int, int], bool] = lambda at, end: False
                    ) -> Optional[Tuple[RequestValue, SinkResult]]:
    for value in _candidates(context):
        at, seen = text.find(value.text), 0
        while at >= 0 and seen < MAX_OCCURRENCES:
            if not literal(at, at + len(value.text)):
                result = ask(text, at, len(value.text))
                if result is not None:
                    return value, result
            at, seen = text.find(value.text, at + 1), seen + 1
    return None


def _single_quoted(command: str) -> List[Tuple[int, int]]:
    """The spans inside '...' of a POSIX shell command line (where the shell reads every
    character literally)."""
    spans, i, n, double = [], 0, len(command), False
    while i < n:
        c = command[i]
        if c == "\\":
            i += 2
            continue
        if c == '"':
            double = not double
        elif c == "'" and not double and not (i > 0 and command[i - 1] == "$"):
            end = command.find("'", i + 1)
            if end < 0:
                break
            spans.append((i + 1, end))
            i = end
        i += 1
    return spans


def _posix_literal(command: str) -> Callable[[int, int], bool]:
    """Python's shell is /bin/sh on POSIX systems, which reads a single-quoted word literally:
    a value wholly inside one (as shlex.quote puts it) cannot break out, whatever the Windows
    reading of the same line (the library tries both syntaxes) says."""
    if os.name != "posix" or "'" not in command:
        return lambda at, end: False
    spans = _single_quoted(command)
    return lambda at, end: any(start <= at and end <= stop for start, stop in spans)


def _judge(sink: str, text: str, rule_id: str,
           ask: Callable[[str, int, int], Optional[SinkResult]], posix_shell: bool = False,
           **details) -> None:
    context = CURRENT.get()
    if context is None or not context.result.values:
        return
    # The library reads NUL-terminated UTF-8: cut at a NUL (the rest cannot be shown to it)
    # and replace lone surrogates one for one, so code-point indexes stay the same.
    text = text.split("\x00", 1)[0].encode("utf-8", "replace").decode("utf-8")
    if posix_shell:
        found = _find_break_out(text, context, ask, _posix_literal(text))
    else:
        found = _find_break_out(text, context, ask)
    if found is None:
        return
    value, result = found
    block = context.mode == "block"
    event = context.event(event="sink", action="blocked" if block else "monitored", sink=sink,
                          rule=rule_id, label=value.label, start=result.start_index,
                          end=result.end_index, boundary=result.boundary_overrun_index,
                          **details)
    emit(context.logger, event)
    context.counters.sink(rule_id, block)
    if block:
        context.sink_block = event
        raise BlockedError(f"{rule_id}: {value.label} breaks out of its token in a {sink} call "
                           f"(request {context.request_id})", event)


def check_sql(query: str, db: DbType = DbType.UNKNOWN) -> None:
    """Checks one statement text against the current request's values."""
    library = default_library()
    _judge("sql", query, "sql-injection",
           lambda text, at, n: library.check_sql_query(text, at, n, db),
           db=_DB_NAMES.get(db, db.name.title()))


def check_command(command: Union[str, bytes]) -> None:
    """Checks one command line against the current request's values."""
    if isinstance(command, (bytes, bytearray)):
        command = bytes(command).decode("utf-8", "replace")
    library = default_library()
    _judge("command", command, "cmd-injection", library.check_cmd_query, posix_shell=True)


@contextlib.contextmanager
def guarding(result: RequestResult, mode: str = "block", *,
             logger: Optional[logging.Logger] = None,
             counters: Optional[Counters] = None) -> Iterator[RequestContext]:
    """The sink guards for a request evaluated without the middleware (a job, a queue worker):
    `with tessaryn.sinks.guarding(tessaryn.check_request(...)):`."""
    context = RequestContext(new_request_id(), "", "", mode, result,
                             logger or logging.getLogger("tessaryn"), counters or Counters())
    token = CURRENT.set(context)
    try:
        yield context
    finally:
        CURRENT.reset(token)


# ---- statement texts ----

def _sql_text(query, cursor=None) -> Optional[str]:
    if isinstance(query, str):
        return query
    if isinstance(query, (bytes, bytearray)):
        return bytes(query).decode("utf-8", "replace")
    as_string = getattr(query, "as_string", None)  # psycopg.sql.Composable
    if as_string is not None:
        try:
            return as_string(cursor)
        except Exception:  # noqa: BLE001 - a composition the driver will reject anyway
            return None
    return None


# ---- sqlite3 ----

def _sqlite_classes():
    import sqlite3

    class SqliteGuard:
        """The three statement entry points of a cursor or a connection, checked first."""

        def execute(self, sql, parameters=(), /):
            check_sql(sql, DbType.SQLITE)
            return super().execute(sql, parameters)

        def executemany(self, sql, seq_of_parameters, /):
            check_sql(sql, DbType.SQLITE)
            return super().executemany(sql, seq_of_parameters)

        def executescript(self, sql_script, /):
            check_sql(sql_script, DbType.SQLITE)
            return super().executescript(sql_script)

    class GuardedCursor(SqliteGuard, sqlite3.Cursor):
        pass

    def guarded_connection(base):
        # The connection's own execute methods run their cursor's C code directly, past any
        # Python override, so they are guarded here as well as in the cursor.
        class GuardedConnection(SqliteGuard, base):
            def cursor(self, factory=GuardedCursor):
                if not (isinstance(factory, type) and issubclass(factory, GuardedCursor)):
                    factory = _guarded_cursor_factory(factory, GuardedCursor)
                return super().cursor(factory)

        GuardedConnection.__name__ = f"Guarded{base.__name__}"
        return GuardedConnection

    return GuardedCursor, functools.lru_cache(maxsize=None)(guarded_connection)


@functools.lru_cache(maxsize=None)
def _guarded_cursor_factory(factory, guarded):
    if isinstance(factory, type):
        return type(f"Guarded{factory.__name__}", (guarded, factory), {})
    return factory  # a plain callable: its cursor is its own business


def _install_sqlite() -> None:
    import sqlite3
    import sqlite3.dbapi2 as dbapi2
    _, guarded_connection = _sqlite_classes()
    original = sqlite3.connect

    @functools.wraps(original)
    def connect(*args, **kwargs):
        factory = kwargs.get("factory", sqlite3.Connection)
        if len(args) > 5:  # database, timeout, detect_types, isolation_level,
            args = list(args)  # check_same_thread, factory, ...
            args[5] = guarded_connection(args[5])
        else:
            kwargs["factory"] = guarded_connection(factory)
        return original(*args, **kwargs)

    _patch(sqlite3, "connect", connect)
    _patch(dbapi2, "connect", connect)


# ---- psycopg ----

def _install_psycopg() -> None:
    try:
        psycopg = importlib.import_module("psycopg")
    except ImportError:
        return
    for class_name in ("Cursor", "ServerCursor", "AsyncCursor", "AsyncServerCursor"):
        cls = getattr(psycopg, class_name, None)
        if cls is None:
            continue
        for method in ("execute", "executemany"):
            if method in vars(cls):
                original = vars(cls)[method]
                asynchronous = class_name.startswith("Async")
                _patch(cls, method, _psycopg_wrapper(original, asynchronous))


def _psycopg_wrapper(original, asynchronous: bool):
    def check(cursor, query):
        if CURRENT.get() is not None:
            text = _sql_text(query, cursor)
            if text is not None:
                check_sql(text, DbType.POSTGRES)

    if asynchronous:
        @functools.wraps(original)
        async def guarded_async(self, query, *args, **kwargs):
            check(self, query)
            return await original(self, query, *args, **kwargs)
        return guarded_async

    @functools.wraps(original)
    def guarded(self, query, *args, **kwargs):
        check(self, query)
        return original(self, query, *args, **kwargs)
    return guarded


# ---- subprocess and os.system ----

_SHELL_POSITION = 8  # Popen(args, bufsize, executable, stdin, stdout, stderr, preexec_fn,
#                                close_fds, shell, ...)


_SHELLS = frozenset({"sh", "bash", "dash", "zsh", "ksh", "ash", "busybox"})


def _shell_script(argv) -> Optional[Union[str, bytes]]:
    """The script of `sh -c SCRIPT ...`, which is shell=True written by hand."""
    first = argv[0]
    if not isinstance(first, (str, bytes)) or \
            os.path.basename(os.fsdecode(first)) not in _SHELLS:
        return None
    for i, arg in enumerate(argv[1:-1], start=1):
        if isinstance(arg, (str, bytes)) and len(arg) > 1 and arg[:1] in ("-", b"-") and \
                ("c" in arg if isinstance(arg, str) else b"c" in arg) and \
                not (arg[1:2] in ("-", b"-")):
            return argv[i + 1]
    return None


def _install_process() -> None:
    original_init = subprocess.Popen.__init__

    @functools.wraps(original_init)
    def popen_init(self, args, *rest, **kwargs):
        if CURRENT.get() is not None:
            shell = kwargs.get("shell", rest[_SHELL_POSITION - 1]
                               if len(rest) >= _SHELL_POSITION else False)
            if isinstance(args, (str, bytes, bytearray)):
                check_command(args)
            elif isinstance(args, (list, tuple)) and args:
                script = args[0] if shell else _shell_script(args)
                if isinstance(script, (str, bytes)):  # the shell reads it as its script
                    check_command(script)
        original_init(self, args, *rest, **kwargs)

    _patch(subprocess.Popen, "__init__", popen_init)
    original_system = os.system

    @functools.wraps(original_system)
    def system(command):
        if CURRENT.get() is not None:
            check_command(os.fsdecode(command) if isinstance(command, bytes) else command)
        return original_system(command)

    _patch(os, "system", system)


# ---- install / uninstall ----

def _patch(owner, name: str, replacement) -> None:
    key = (owner, name)
    if key not in _originals:
        _originals[key] = vars(owner).get(name, getattr(owner, name))
    setattr(owner, name, replacement)


def install() -> None:
    """Patches sqlite3, psycopg (when installed), subprocess and os.system; idempotent.
    Connections opened before install() are not guarded."""
    with _lock:
        if _originals:
            return
        _install_sqlite()
        _install_psycopg()
        _install_process()


def uninstall() -> None:
    """Puts every patched function back."""
    with _lock:
        for (owner, name), original in _originals.items():
            setattr(owner, name, original)
        _originals.clear()


def installed() -> bool:
    return bool(_originals)
