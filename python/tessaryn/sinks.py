"""Guards at the SQL and shell sinks, for the request being handled.

    tessaryn.sinks.install()    # once, at start-up; idempotent

patches, for the whole process: `sqlite3.connect` (connections it makes get guarded cursors),
the execute methods of `psycopg`'s cursors, `subprocess.Popen` (string commands and shell=True;
run, call, check_output and os.popen go through it) and `os.system`.

While a request is being handled (the middleware sets a context variable), each statement or
command text goes to the library with the request's handle (check_request_sql_query with the
connection's dialect, check_request_cmd_query), which finds every occurrence of every request
value in it in one scan and answers the first that breaks out of the token it was placed in.
That is recorded in the request's audit record (monitor) or stopped before the call runs with
tessaryn.BlockedError (block), as the middleware of the current request says. Bound parameters never appear in the statement text, so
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
from typing import Dict, Iterator, List, Optional, Tuple, Union

from ._runtime import CURRENT, BlockedError, Counters, Guard, RequestContext
from .request import RequestResult
from .types import DbType, RequestSinkResult

__all__ = ["install", "uninstall", "installed", "guarding", "check_sql", "check_command"]

_DB_NAMES = {DbType.SQLITE: "Sqlite", DbType.POSTGRES: "Postgres", DbType.MYSQL: "Mysql"}
MAX_QUOTED_RETRIES = 16  # single-quoted occurrences set aside before the check gives up

_lock = threading.Lock()
_originals: Dict[Tuple[object, str], object] = {}


# ---- the check ----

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


def _posix_command_break_out(result: RequestResult, command: str
                             ) -> Optional[RequestSinkResult]:
    """Python's shell is /bin/sh on POSIX systems, which reads a single-quoted word literally: a
    value wholly inside one (as shlex.quote puts it) cannot break out, whatever the Windows
    reading of the same line (the library tries both syntaxes) says. Such an occurrence is set
    aside (its characters replaced by letters, so no other index moves) and the line asked
    again; past MAX_QUOTED_RETRIES the last answer stands (fail closed)."""
    found = result.check_command(command)
    if found is None or os.name != "posix" or "'" not in command:
        return found
    spans = _single_quoted(command)
    for _ in range(MAX_QUOTED_RETRIES):
        start, end = found.start_index, found.end_index
        if not any(a <= start and end <= b for a, b in spans):
            return found
        command = command[:start] + "a" * (end - start) + command[end:]
        again = result.check_command(command)
        if again is None:
            return None
        found = again
    return found


def _judge(sink: str, rule_id: str, found: Optional[RequestSinkResult],
           context: RequestContext, **details) -> None:
    if found is None:
        return
    event = context.sink_finding(sink, rule_id, found, **details)
    if context.mode == "block":
        raise BlockedError(f"{rule_id}: {found.label} breaks out of its token in a {sink} "
                           f"call (request {context.request_id})", event)


def check_sql(query, db: DbType = DbType.UNKNOWN) -> None:
    """Checks one statement text against the current request's values (in the library: every
    occurrence of every value found in one scan)."""
    context = CURRENT.get()
    if context is None:
        return
    text = query if isinstance(query, str) else _sql_text(query)
    if not text:
        return
    _judge("sql", "sql-injection", context.result.check_sql(text, db), context,
           db=_DB_NAMES.get(db, DbType(db).name.title()))


def check_command(command: Union[str, bytes]) -> None:
    """Checks one command line against the current request's values."""
    context = CURRENT.get()
    if context is None:
        return
    if isinstance(command, (bytes, bytearray)):
        command = bytes(command).decode("utf-8", "replace")
    if "\x00" in command:
        command = command.split("\x00", 1)[0]
    _judge("command", "cmd-injection", _posix_command_break_out(context.result, command),
           context)


@contextlib.contextmanager
def guarding(result: RequestResult, mode: str = "block", *,
             logger: Optional[logging.Logger] = None,
             counters: Optional[Counters] = None) -> Iterator[RequestContext]:
    """The sink guards for a request evaluated without the middleware (a job, a queue worker):
    `with tessaryn.sinks.guarding(tessaryn.check_request(...)):`. The result stays open; the
    caller closes it."""
    guard = Guard(mode, logger=logger, environ={})
    if counters is not None:
        guard.counters = counters
    context = RequestContext(guard, result, "", "")
    token = CURRENT.set(context)
    try:
        yield context
    finally:
        CURRENT.reset(token)
        if context.sink_findings:
            guard.audit(context)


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
