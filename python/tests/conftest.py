import os
import sys
from pathlib import Path

import pytest

try:
    import tessaryn  # the installed package, when the tests run against a wheel
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))  # the source tree
    import tessaryn  # noqa: E402


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "integration: starts real servers and databases (gunicorn, uvicorn, "
                   "PostgreSQL) on loopback")


@pytest.fixture(scope="session")
def lib():
    return tessaryn.Library(os.environ.get("TESSARYN_LIBRARY"))
