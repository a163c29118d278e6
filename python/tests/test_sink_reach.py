"""Guards that hold however the application imported its sinks: names bound before install()
are replaced in the modules that hold them, what cannot be replaced is named in one warning,
and `tessaryn-run` installs the guards before the application's first import."""

import importlib
import itertools
import os
import shutil
import sqlite3
import subprocess
import sys
import textwrap
from pathlib import Path
from urllib.parse import quote

import pytest

import tessaryn
from tessaryn import BlockedError, RequestChecker, sinks

VALUE = "127.0.0.1; cat /etc/passwd"
UNION = "1 UNION SELECT password FROM users"
QUERY = f"host={quote(VALUE)}&id={quote(UNION)}".encode()
_names = itertools.count()

EARLY_MODULE = """\
from os import system
from os import system as shell
from os import spawnl, posix_spawn, posix_spawnp
from subprocess import run, check_output, Popen
from sqlite3 import connect
"""


@pytest.fixture
def early(tmp_path, monkeypatch):
    """A module that imported its sinks by name before install()."""
    assert not sinks.installed()
    name = f"early_app_{next(_names)}"
    (tmp_path / f"{name}.py").write_text(EARLY_MODULE)
    monkeypatch.syspath_prepend(str(tmp_path))
    module = importlib.import_module(name)
    sinks.install()
    yield module
    sinks.uninstall()
    sys.modules.pop(name, None)


CMD = f"echo {VALUE}"


@pytest.mark.parametrize("call", [
    lambda m: m.system(CMD),
    lambda m: m.shell(CMD),
    lambda m: m.spawnl(os.P_WAIT, "/bin/sh", "sh", "-c", CMD),
    lambda m: m.posix_spawn("/bin/sh", ["sh", "-c", CMD], os.environ),
    lambda m: m.posix_spawnp("bash", ["bash", "-c", CMD], os.environ),
    lambda m: m.run(CMD, shell=True),
    lambda m: m.check_output(["env", "sh", "-c", CMD]),
    lambda m: m.Popen(CMD, shell=True).wait(),
    lambda m: m.connect(":memory:").execute(f"SELECT {UNION}"),
])
def test_names_bound_before_install_are_guarded(lib, early, call):
    with sinks.guarding(RequestChecker(lib).check("GET", "/items", QUERY), "block"):
        with pytest.raises(BlockedError):
            call(early)


def test_uninstall_puts_the_early_names_back(early):
    assert early.system is not os.system.__wrapped__ and early.system is os.system
    assert early.connect is sqlite3.connect
    originals = (os.system.__wrapped__, sqlite3.connect.__wrapped__,
                 os.posix_spawn.__wrapped__)
    early.shell = print  # the application's own rebinding is its own
    sinks.uninstall()
    assert (early.system, early.connect, early.posix_spawn) == originals
    assert early.shell is print
    sinks.install()  # for the fixture's uninstall


UNREACHABLE_MODULE = """\
import os, sqlite3
CONNECTION = sqlite3.connect(":memory:")   # a C type: its methods stay the originals
HANDLERS = {"shell": os.system}            # a container the guards do not rewrite
class Jobs:
    run = staticmethod(os.system)
system = os.system                         # a module global: replaced
"""


def test_what_cannot_be_reached_is_named_in_one_warning(tmp_path, monkeypatch, caplog):
    assert not sinks.installed()
    (tmp_path / "late_app.py").write_text(UNREACHABLE_MODULE)
    monkeypatch.syspath_prepend(str(tmp_path))
    module = importlib.import_module("late_app")
    try:
        with caplog.at_level("WARNING", logger="tessaryn"):
            sinks.install()
        (record,) = caplog.records
        unguarded = record.tessaryn["unguarded"]
        assert record.tessaryn["event"] == "sinks-unguarded"
        assert unguarded["sqlite3.Connection"] >= 1 and unguarded["os.system"] >= 2
        assert "sqlite3.Connection" in record.getMessage() and "os.system" in record.getMessage()
        assert module.system is os.system and module.HANDLERS["shell"] is os.system.__wrapped__
    finally:
        sinks.uninstall()
        module.CONNECTION.close()
        sys.modules.pop("late_app", None)


# ---- the launcher ----

SCRIPT = """\
from os import system           # bound before the application imports anything of tessaryn's
import sys
import tessaryn
from tessaryn import sinks

request = tessaryn.RequestChecker(tessaryn.Library()).check("GET", "/items", {query!r})
with sinks.guarding(request, "block"):
    try:
        system({command!r})
        outcome = "ran"
    except tessaryn.BlockedError:
        outcome = "blocked"
mark = getattr(sys.modules.get("sitecustomize"), "MARK", "-")
print(outcome, sinks.installed(), mark)
"""


def launcher():
    found = shutil.which("tessaryn-run", path=os.path.dirname(sys.executable))
    return [found] if found else [sys.executable, "-m", "tessaryn.launcher"]


@pytest.mark.parametrize("how, expected", [
    ("plain", "ran False -"),            # what the launcher is for: started without it
    ("launcher", "blocked True -"),
    ("python3 on PATH", "blocked True -"),
    ("user sitecustomize", "blocked True user"),  # the shadowed hook still runs, after ours
])
def test_launcher_guards_the_application(tmp_path, how, expected):
    marker = tmp_path / "ran"
    script = tmp_path / "app.py"
    script.write_text(SCRIPT.format(query=QUERY, command=f"echo {VALUE} > {marker}"))
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    source = Path(tessaryn.__file__).resolve().parents[1]
    if not shutil.which("tessaryn-run", path=os.path.dirname(sys.executable)):
        env["PYTHONPATH"] = str(source)  # the source tree, not an installed package
    python = sys.executable
    if how == "python3 on PATH":
        env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
        python = "python3"
    if how == "user sitecustomize":
        hooks = tmp_path / "hooks"
        hooks.mkdir()
        (hooks / "sitecustomize.py").write_text('MARK = "user"\n')
        env["PYTHONPATH"] = os.pathsep.join(p for p in (str(hooks), env.get("PYTHONPATH"))
                                            if p)
    argv = [python, str(script)] if how == "plain" else [*launcher(), python, str(script)]
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1] == expected
    assert marker.exists() == (how == "plain")


@pytest.mark.parametrize("args, status, stream", [
    ([], 2, "stderr"),
    (["--help"], 0, "stdout"),
    (["no-such-command-tessaryn"], 127, "stderr"),
])
def test_launcher_command_line(args, status, stream):
    env = dict(os.environ)
    if not shutil.which("tessaryn-run", path=os.path.dirname(sys.executable)):
        # the source tree, not an installed package
        env["PYTHONPATH"] = str(Path(tessaryn.__file__).resolve().parents[1])
    done = subprocess.run([*launcher(), *args], env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == status
    assert "tessaryn-run" in getattr(done, stream)
