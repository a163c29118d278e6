import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

import tessaryn  # noqa: E402


@pytest.fixture(scope="session")
def lib():
    return tessaryn.Library(os.environ.get("TESSARYN_LIBRARY"))
