"""The version of a source checkout, read from the public header where it is written once. The
wheel build replaces this module with the number itself."""

import re
from pathlib import Path


def _from_header() -> str:
    header = Path(__file__).resolve().parents[2] / "include" / "tessaryn_c.h"
    try:
        text = header.read_text(encoding="utf-8")
    except OSError:
        return "0+unknown"
    found = [re.search(rf"^#define TESSARYN_VERSION_{p} (\d+)$", text, re.M)
             for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(m.group(1) for m in found) if all(found) else "0+unknown"


VERSION = _from_header()
