"""Enumerations and result records of the bindings."""

import enum
from dataclasses import dataclass, field
from typing import List


class RuleType(enum.IntFlag):
    UNSAFE_FILE_UPLOAD = 1
    PATH_TRAVERSAL = 2
    REFLECTED_XSS = 4
    SQL_INJECTION = 8
    CMD_INJECTION = 16
    NOSQL_INJECTION_MONGO = 32
    BOT_BLOCKER = 64
    SSJS_INJECTION = 128
    METHOD_TAMPERING = 256
    PROTOTYPE_POLLUTION = 512

    @property
    def rule_id(self) -> str:
        return self.name.lower().replace("_", "-")


ALL_RULES = RuleType(1023)


class InputType(enum.IntEnum):
    COOKIE_NAME = 1
    COOKIE_VALUE = 2
    HEADER_KEY = 3
    HEADER_VALUE = 4
    JSON_KEY = 5
    JSON_VALUE = 6
    METHOD = 7
    PARAMETER_KEY = 8
    PARAMETER_VALUE = 9
    URI_PATH = 10
    URL_PARAMETER = 11
    MULTIPART_NAME = 12
    XML_VALUE = 13
    RAW_BODY = 14


class DbType(enum.IntEnum):
    DB2 = 1
    MYSQL = 2
    ORACLE = 3
    POSTGRES = 4
    SQLITE = 5
    SQLSERVER = 6
    UNKNOWN = 7


class LogLevel(str, enum.Enum):
    ERROR = "ERROR"
    WARN = "WARN"
    INFO = "INFO"
    DEBUG = "DEBUG"
    TRACE = "TRACE"


@dataclass(frozen=True)
class Verdict:
    """One rule's verdict on one value."""

    rule: RuleType
    input_type: InputType
    score: float
    matches: List[str] = field(default_factory=list)


@dataclass(frozen=True)
class SinkResult:
    """Where an input breaks out of its token (character indices)."""

    start_index: int
    end_index: int
    boundary_overrun_index: int
    input_boundary_index: int


@dataclass(frozen=True)
class BatchFinding:
    """One verdict of a flat batch: the input's position in the request."""

    input_index: int
    rule: RuleType
    input_type: InputType
    score: float
    matches: List[str] = field(default_factory=list)


@dataclass(frozen=True)
class GroupedFinding:
    """One verdict of a grouped batch: the group and the input's position in it."""

    group_index: int
    input_index: int
    rule: RuleType
    input_type: InputType
    score: float
    matches: List[str] = field(default_factory=list)


@dataclass(frozen=True)
class RuleTiming:
    rule: RuleType
    duration_ns: int  # -1 when the rule does not apply to the input's type


@dataclass(frozen=True)
class GroupedBatchResult:
    findings: List[GroupedFinding]
    timings: List[RuleTiming]


@dataclass(frozen=True)
class RequestSinkResult:
    """Which value of the request breaks out of its token in a query or command line, and where
    (character indices into the text, as Python counts them)."""

    label: str
    input_type: InputType
    start_index: int
    end_index: int
    boundary_overrun_index: int
    input_boundary_index: int
    value_index: int
