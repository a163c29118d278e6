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
import contextvars
import functools
import gc
import importlib
import logging
import os
import shlex
import subprocess
import sys
import threading
import time
import types
from typing import Callable, Dict, Iterator, List, Optional, Sequence, Tuple, Union

from ._runtime import CURRENT, BlockedError, Counters, Guard, RequestContext, _now
from ._version import VERSION
from .request import RequestResult
from .types import DbType, RequestSinkResult

__all__ = ["install", "uninstall", "installed", "guarding", "check_sql", "check_command"]

_DB_NAMES = {DbType.SQLITE: "Sqlite", DbType.POSTGRES: "Postgres", DbType.MYSQL: "Mysql"}
MAX_QUOTED_RETRIES = 16  # single-quoted occurrences set aside before the check gives up

_lock = threading.Lock()
_originals: Dict[Tuple[object, str], object] = {}
# Names in other modules' globals that held an original sink function and now hold its guard:
# (module globals, name, original, guard), put back by uninstall() if still the guard.
_rebound: List[Tuple[dict, str, object, object]] = []
# Set while a guarded call that was already checked runs its original, so a sink it reaches on
# the way (Popen starting its child with os.posix_spawn) is not checked and recorded twice.
_CHECKED = contextvars.ContextVar("tessaryn_sink_checked", default=False)
_log = logging.getLogger("tessaryn")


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


# ---- subprocess, os.system, os.spawn*, os.posix_spawn[p] ----

_SHELL_POSITION = 8  # Popen(args, bufsize, executable, stdin, stdout, stderr, preexec_fn,
#                                close_fds, shell, ...)
_EXECUTABLE_POSITION = 2


_SHELLS = frozenset({"sh", "bash", "dash", "zsh", "ksh", "ash", "busybox"})


def _word(arg) -> Optional[str]:
    """An argv element as text (a path-like, bytes), or None for what no program accepts."""
    try:
        return os.fsdecode(arg)
    except TypeError:
        return None


def _skip_options(argv: Sequence, i: int, short_arg: str, long_arg: frozenset,
                  short_optional: str = "", capture: frozenset = frozenset()
                  ) -> Tuple[Optional[int], Optional[str]]:
    """Steps over the options of a GNU-style command that stops at its first operand: a
    cluster (-0v, -n5) ends at its first letter that takes an argument, which is the rest of
    the cluster or the next word. Returns the index of the first operand and the value of an
    option named in `capture`; (None, None) when an option's argument is missing."""
    captured = None
    n = len(argv)
    while i < n:
        word = _word(argv[i])
        if word is None:
            return None, None
        if word == "--":
            return i + 1, captured
        if word.startswith("--"):
            name, eq, value = word.partition("=")
            if name in long_arg and not eq:
                if i + 1 >= n:
                    return None, None
                value = _word(argv[i + 1])
                i += 1
            if name in capture:
                captured = value
            i += 1
            continue
        if word.startswith("-") and len(word) > 1:
            for j in range(1, len(word)):
                letter = word[j]
                if letter in short_optional:
                    break
                if letter in short_arg:
                    value = word[j + 1:]
                    if not value:
                        if i + 1 >= n:
                            return None, None
                        value = _word(argv[i + 1])
                        i += 1
                    if f"-{letter}" in capture:
                        captured = value
                    break
            i += 1
            continue
        return i, captured
    return n, captured  # no operand (env -S carries its command in the option)


def _after_env(argv: Sequence, i: int) -> Tuple[Optional[Sequence], int]:
    split = None
    while True:
        i, found = _skip_options(argv, i, "uCS",
                                 frozenset({"--unset", "--chdir", "--split-string"}),
                                 capture=frozenset({"-S", "--split-string"}))
        if i is None:
            return None, 0
        split = found if found is not None else split
        if i >= len(argv) or _word(argv[i]) != "-":  # env's own `-`, the old spelling of -i
            break
        i += 1
    while i < len(argv) and "=" in (_word(argv[i]) or "=")[1:]:
        i += 1  # NAME=VALUE
    if split is not None:  # env -S 'sh -c ...' splits the string into the command's words
        try:
            return shlex.split(split) + list(argv[i:]), 0
        except ValueError:
            return None, 0
    return argv, i


def _after_timeout(argv: Sequence, i: int) -> Tuple[Optional[Sequence], int]:
    i, _ = _skip_options(argv, i, "sk", frozenset({"--signal", "--kill-after"}))
    return (argv, i + 1) if i is not None else (None, 0)  # then the duration


def _after_nice(argv: Sequence, i: int) -> Tuple[Optional[Sequence], int]:
    i, _ = _skip_options(argv, i, "n", frozenset({"--adjustment"}))  # -10 is a cluster of digits
    return (argv, i) if i is not None else (None, 0)


def _after_xargs(argv: Sequence, i: int) -> Tuple[Optional[Sequence], int]:
    i, _ = _skip_options(argv, i, "adEILnPs",
                         frozenset({"--arg-file", "--delimiter", "--max-args", "--max-procs",
                                    "--max-chars", "--process-slot-var"}), short_optional="eil")
    return (argv, i) if i is not None else (None, 0)


# Commands that run the rest of their argv as a command after options of their own.
_RUNNERS: Dict[str, Callable[[Sequence, int], Tuple[Optional[Sequence], int]]] = {
    "env": _after_env, "timeout": _after_timeout, "nice": _after_nice, "xargs": _after_xargs}


def _shell_script(argv) -> Optional[Union[str, bytes]]:
    """The script of `sh -c SCRIPT ...`, which is shell=True written by hand, also behind env,
    timeout, nice and xargs (`env -i sh -c ...`, `timeout 5 nice -n 10 bash -c ...`)."""
    if not isinstance(argv, (list, tuple)):
        return None
    i = 0
    while i < len(argv):  # every runner consumes at least its own word: linear in argv
        word = _word(argv[i])
        if word is None:
            return None
        program = os.path.basename(word)
        if program in _SHELLS:
            break
        runner = _RUNNERS.get(program)
        if runner is None:
            return None
        argv, i = runner(argv, i + 1)
        if argv is None:
            return None
    else:
        return None
    for j in range(i + 1, len(argv) - 1):
        arg = argv[j]
        if isinstance(arg, (str, bytes)) and len(arg) > 1 and arg[:1] in ("-", b"-") and \
                ("c" in arg if isinstance(arg, str) else b"c" in arg) and \
                not (arg[1:2] in ("-", b"-")):
            return argv[j + 1]
    return None


def _check_argv(program, argv) -> None:
    """An argv started as `program` (which replaces argv[0] as the file run): the shell's
    script, when it is a shell that is given one, checked as a command line."""
    if not isinstance(argv, (list, tuple)) or not argv:
        return
    script = _shell_script([program, *argv[1:]] if program is not None else argv)
    if isinstance(script, (str, bytes)):
        check_command(script)


def _install_process() -> None:
    original_init = subprocess.Popen.__init__

    @functools.wraps(original_init)
    def popen_init(self, args, *rest, **kwargs):
        if CURRENT.get() is not None and not _CHECKED.get():
            shell = kwargs.get("shell", rest[_SHELL_POSITION - 1]
                               if len(rest) >= _SHELL_POSITION else False)
            if isinstance(args, (str, bytes, bytearray)):
                check_command(args)
            elif isinstance(args, (list, tuple)) and args:
                if shell:  # the shell reads args[0] as its script
                    if isinstance(args[0], (str, bytes)):
                        check_command(args[0])
                else:
                    _check_argv(kwargs.get("executable", rest[_EXECUTABLE_POSITION - 1]
                                           if len(rest) >= _EXECUTABLE_POSITION else None),
                                args)
        token = _CHECKED.set(True)
        try:
            original_init(self, args, *rest, **kwargs)
        finally:
            _CHECKED.reset(token)

    _patch(subprocess.Popen, "__init__", popen_init)
    original_system = os.system

    @functools.wraps(original_system)
    def system(command):
        if CURRENT.get() is not None:
            check_command(os.fsdecode(command) if isinstance(command, bytes) else command)
        return original_system(command)

    _patch(os, "system", system)
    _install_spawn()


def _install_spawn() -> None:
    # Every os.spawn* function of a POSIX os module ends in _spawnvef (the l forms call the v
    # forms by their module names), so guarding it there also guards the spawn functions an
    # application imported by name before install().
    if callable(getattr(os, "_spawnvef", None)):
        original_spawnvef = os._spawnvef

        @functools.wraps(original_spawnvef)
        def _spawnvef(mode, file, args, env, func):
            if CURRENT.get() is not None and not _CHECKED.get():
                _check_argv(file, args)
            return original_spawnvef(mode, file, args, env, func)

        _patch(os, "_spawnvef", _spawnvef)
    else:
        for name in ("spawnv", "spawnve", "spawnvp", "spawnvpe"):
            if callable(getattr(os, name, None)):
                _patch(os, name, _spawn_wrapper(getattr(os, name)))
    for name in ("posix_spawn", "posix_spawnp"):
        if callable(getattr(os, name, None)):
            _patch(os, name, _posix_spawn_wrapper(getattr(os, name)))


def _spawn_wrapper(original):
    @functools.wraps(original)
    def spawn(mode, file, args, *rest):
        if CURRENT.get() is not None and not _CHECKED.get():
            _check_argv(file, args)
        return original(mode, file, args, *rest)
    return spawn


def _posix_spawn_wrapper(original):
    @functools.wraps(original)
    def posix_spawn(path, argv, env, /, **kwargs):
        if CURRENT.get() is not None and not _CHECKED.get():
            _check_argv(path, argv)
        return original(path, argv, env, **kwargs)
    return posix_spawn


# ---- install / uninstall ----

def _patch(owner, name: str, replacement) -> None:
    key = (owner, name)
    if key not in _originals:
        _originals[key] = vars(owner).get(name, getattr(owner, name))
    setattr(owner, name, replacement)


def _sink_name(owner, name: str) -> str:
    return f"{getattr(owner, '__name__', type(owner).__name__)}.{name}"


def _rebind_loaded_modules() -> Dict[str, int]:
    """A module that did `from os import system` (or `from sqlite3 import connect`) before
    install() holds the original function under its own name. Module globals are the one place
    such a name can be replaced without changing what anything else sees: a global that `is`
    the original becomes the guard. References kept anywhere else (a class attribute, a default
    argument, a container, a closure, functools.partial) cannot be told apart from the
    application's own use and are counted, by sink, for the warning."""
    guards = {id(original): (original, getattr(owner, name), _sink_name(owner, name))
              for (owner, name), original in _originals.items()
              if isinstance(owner, types.ModuleType) and callable(original)}
    for module in list(sys.modules.values()):
        namespace = getattr(module, "__dict__", None)
        if not isinstance(module, types.ModuleType) or not isinstance(namespace, dict) or \
                getattr(module, "__name__", "").partition(".")[0] == __package__:
            continue
        for name, value in list(namespace.items()):
            entry = guards.get(id(value))
            if entry is not None and value is entry[0]:
                namespace[name] = entry[1]
                _rebound.append((namespace, name, entry[0], entry[1]))
    ours = {id(_originals), id(guards)}
    ours.update(id(entry) for entry in _rebound)
    ours.update(id(entry) for entry in guards.values())
    for original, guard, _ in guards.values():
        ours.update(id(cell) for cell in getattr(guard, "__closure__", None) or ())
        ours.add(id(getattr(guard, "__dict__", None)))  # its __wrapped__
    unreachable: Dict[str, int] = {}
    for holder in gc.get_referrers(*(entry[0] for entry in guards.values())):
        if id(holder) in ours or isinstance(holder, types.FrameType):
            continue  # our own records, and locals of functions running now
        for value in gc.get_referents(holder):
            entry = guards.get(id(value))
            if entry is not None and value is entry[0]:
                unreachable[entry[2]] = unreachable.get(entry[2], 0) + 1
    return unreachable


def _open_before_install() -> Dict[str, int]:
    """sqlite3 connections opened before install(): their type (a C type) and their methods
    cannot be replaced on a live object, so their statements are not checked."""
    sqlite3 = sys.modules.get("sqlite3")
    if sqlite3 is None:
        return {}
    count = sum(1 for o in gc.get_objects()
                if type(o) is sqlite3.Connection)  # noqa: E721 - a guarded subclass is fine
    return {"sqlite3.Connection": count} if count else {}


def install() -> None:
    """Patches sqlite3, psycopg (when installed), subprocess, os.system, os.spawn* and
    os.posix_spawn[p]; idempotent. Names already bound to an original sink function in loaded
    modules' globals are replaced by its guard; what cannot be reached (sqlite3 connections
    already open, references held outside module globals) is named in one warning."""
    with _lock:
        if _originals:
            return
        _install_sqlite()
        _install_psycopg()
        _install_process()
        unreachable = _rebind_loaded_modules()
        unreachable.update(_open_before_install())
    if unreachable:
        _log.warning("tessaryn: sink guards installed late; not guarded: %s",
                     ", ".join(f"{sink} ({count} held before install())"
                               for sink, count in sorted(unreachable.items())),
                     extra={"tessaryn": {"event": "sinks-unguarded", "time": _now(time.time()),
                                         "unguarded": dict(sorted(unreachable.items())),
                                         "library_version": VERSION}})


def uninstall() -> None:
    """Puts every patched function back, and every name install() replaced that still holds
    its guard."""
    with _lock:
        for namespace, name, original, guard in reversed(_rebound):
            if namespace.get(name) is guard:
                namespace[name] = original
        _rebound.clear()
        for (owner, name), original in _originals.items():
            setattr(owner, name, original)
        _originals.clear()


def installed() -> bool:
    return bool(_originals)
