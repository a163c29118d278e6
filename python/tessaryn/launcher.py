"""`tessaryn-run COMMAND [ARG...]`: runs COMMAND with the sink guards installed before the
application is imported.

    tessaryn-run gunicorn app:app
    tessaryn-run python3 manage.py runserver

A guard installed by the application itself comes after every module it imported first, and a
module that did `from os import system` before that holds the unguarded function. The launcher
instead puts a directory holding a `sitecustomize` module first on the child's PYTHONPATH: the
interpreter imports it at start-up, before the application's first line, and it installs the
guards (then imports the sitecustomize it shadows, if there is one). The command then replaces
this process, so signals and the exit status are the command's own.

Every Python process started under the launcher with that environment is guarded, the
application's own Python children included. An interpreter run with -I, -E or -S skips the
start-up hook (isolated mode ignores PYTHONPATH), and so runs unguarded.
"""

from __future__ import annotations

import os
import sys
from pathlib import Path
from typing import List, Optional

BOOT_DIR = Path(__file__).resolve().parent / "_boot"
# Where this package is installed, so a start-up hook in an interpreter that does not have it
# on its own path (a system gunicorn started from a virtual environment) can still find it.
PACKAGE_PATH_VARIABLE = "TESSARYN_RUN_PACKAGE_PATH"

USAGE = """usage: tessaryn-run COMMAND [ARG...]
Runs COMMAND with tessaryn's sink guards installed in every Python interpreter it starts,
before the application is imported (through the interpreter's sitecustomize hook)."""


def child_environment(environ: Optional[dict] = None) -> dict:
    env = dict(os.environ if environ is None else environ)
    path = [str(BOOT_DIR)] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep)
                              if p and p != str(BOOT_DIR)]
    env["PYTHONPATH"] = os.pathsep.join(path)
    env[PACKAGE_PATH_VARIABLE] = str(BOOT_DIR.parent.parent)
    return env


def main(argv: Optional[List[str]] = None) -> int:
    args = list(sys.argv[1:] if argv is None else argv)
    if args[:1] == ["--"]:
        args = args[1:]
    if not args or args[0] in ("-h", "--help"):
        print(USAGE, file=sys.stdout if args else sys.stderr)
        return 0 if args else 2
    try:
        os.execvpe(args[0], args, child_environment())
    except OSError as e:
        print(f"tessaryn-run: {args[0]}: {e.strerror}", file=sys.stderr)
        return 127 if isinstance(e, FileNotFoundError) else 126
    return 0  # not reached: exec replaced the process


if __name__ == "__main__":
    sys.exit(main())
