"""Imported by the interpreter at start-up under `tessaryn-run`: installs the sink guards
before the application's first import, then runs the sitecustomize this one shadows."""

import importlib.machinery
import importlib.util
import os
import sys


def _install() -> None:
    try:
        import tessaryn.sinks
    except ImportError:
        # An interpreter without the package on its path (a system server started from a
        # virtual environment): the launcher's own copy, looked for last so it shadows nothing.
        where = os.environ.get("TESSARYN_RUN_PACKAGE_PATH")
        if not where:
            raise
        sys.path.append(where)
        import tessaryn.sinks
    tessaryn.sinks.install()


def _chain() -> None:
    """The next sitecustomize on the path (a distribution's, a virtual environment's, the
    user's PYTHONPATH), run as the interpreter would have run it."""
    here = os.path.dirname(os.path.abspath(__file__))
    rest = [p for p in sys.path if os.path.abspath(p or os.curdir) != here]
    spec = importlib.machinery.PathFinder.find_spec("sitecustomize", rest)
    if spec is None or spec.loader is None:
        return
    module = importlib.util.module_from_spec(spec)
    sys.modules["sitecustomize"] = module
    spec.loader.exec_module(module)


try:
    _install()
except Exception as error:  # noqa: BLE001 - the application still starts, and says why
    print(f"tessaryn-run: sink guards not installed: {type(error).__name__}: {error}",
          file=sys.stderr)
_chain()
