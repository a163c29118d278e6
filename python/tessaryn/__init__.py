"""Python bindings of libtessaryn_c: request-data analysis for an application-security agent.

    import tessaryn
    lib = tessaryn.Library()                      # or Library("/path/to/libtessaryn_c.so")
    lib.evaluate_input("1' OR '1'='1")            # [Verdict(rule=SQL_INJECTION, ...)]
"""

from .api import Library, TessarynError
from .types import (ALL_RULES, BatchFinding, DbType, GroupedBatchResult, GroupedFinding,
                    InputType, LogLevel, RuleTiming, RuleType, SinkResult, Verdict)

__all__ = [
    "ALL_RULES", "BatchFinding", "DbType", "GroupedBatchResult", "GroupedFinding", "InputType",
    "Library", "LogLevel", "RuleTiming", "RuleType", "SinkResult", "TessarynError", "Verdict",
]
