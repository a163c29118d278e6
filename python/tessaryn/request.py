"""One HTTP request, as a host received it, read and evaluated by the library in one call.

The package does not read requests itself: the method, the raw target, the header pairs as bytes
and the body bytes go to `evaluate_request`, which labels every value (`query id`,
`header User-Agent`, `cookie sid (decoded)`, `json $.user["e-mail"]`, ...), evaluates them and
keeps them in a request handle. The handle answers the request's sink checks (an SQL text, a
command line: every occurrence of every value found in one scan) until it is closed. The
conventions of the reading are the library's (docs/request-reading.md): every reading a framework
may make is evaluated, what no single reading covers is flagged `ambiguous`, and a limit that
stopped the reading is reported (`truncated`, `limits`).
"""

from __future__ import annotations

import ctypes
import struct
import threading
from dataclasses import dataclass
from functools import lru_cache
from typing import Iterable, List, Mapping, Optional, Sequence, Tuple, Union

from . import _library
from .api import Library, TessarynError, _matches
from .types import ALL_RULES, DbType, InputType, RequestSinkResult, RuleType

Text = Union[str, bytes]
HeaderPairs = Union[Mapping[Text, Text], Iterable[Tuple[Text, Text]]]

# The library's own defaults, stated here so the middleware reads as much body as the library.
DEFAULT_MAX_BODY = 8 << 20
DEFAULT_MAX_VALUES = 262144
DEFAULT_MAX_DEPTH = 256
DEFAULT_MAX_LABEL_BYTES = 16 << 20
ATTACK_SCORE = 90.0

LIMIT_NAMES = ((_library.LIMIT_BODY, "body"), (_library.LIMIT_VALUES, "values"),
               (_library.LIMIT_DEPTH, "depth"), (_library.LIMIT_LABELS, "labels"))

_PARTS_PACK = struct.Struct("<QQQQQQQQq").pack
_ResultRecord = _library.RequestResult
_HEADER_PACKERS: dict = {}
_OUT = threading.local()  # the two out-parameters of evaluate_request, one pair per thread
_FINDING = struct.Struct("<QQQQQII")  # the finding's fields before its verdict
_VERDICT = struct.Struct("<qQd64s")
_SINK = struct.Struct("<QQQQQQQQ")
_FINDING_SIZE = ctypes.sizeof(_library.RequestFinding)
_VERDICT_OFFSET = _library.RequestFinding.verdict.offset
_string_at = ctypes.string_at


def _bytes_address_offset() -> Optional[int]:
    """Where a bytes object's data starts relative to id() in CPython (the records are packed
    with plain addresses, no ctypes object per header), verified on a probe; None elsewhere."""
    offset = bytes.__basicsize__ - 1
    probe = b"tessaryn address probe"
    try:
        if ctypes.string_at(id(probe) + offset, len(probe)) == probe:
            return offset
    except Exception:  # noqa: BLE001 - not CPython's layout: take the slow path
        pass
    return None


_OFFSET = _bytes_address_offset()

if _OFFSET is not None:
    def _address(data: bytes, _id=id, _offset=_OFFSET) -> int:
        return _id(data) + _offset
else:  # pragma: no cover - other interpreters
    def _address(data: bytes) -> int:
        return ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value or 0


def _raw(value: Text) -> bytes:
    """Bytes as they are; text as UTF-8 (a lone surrogate becomes bytes the library repairs)."""
    if type(value) is bytes:
        return value
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    return value.encode("utf-8", "surrogatepass")


def sink_text(text: Text) -> bytes:
    """A query or command line as the sink checks take it: UTF-8, cut at a NUL (the library reads
    NUL-terminated text), a lone surrogate replaced one for one so character indexes stay
    Python's own."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("utf-8", "replace")
    if "\x00" in text:
        text = text.split("\x00", 1)[0]
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError:
        return text.encode("utf-8", "replace")


@dataclass(frozen=True)
class Finding:
    """One rule's verdict on one labelled value of the request."""

    rule: RuleType
    label: str
    input_type: InputType
    score: float
    matches: Tuple[str, ...] = ()
    repaired: bool = False
    value_index: int = 0

    @property
    def rule_id(self) -> str:
        return self.rule.rule_id

    @property
    def is_attack(self) -> bool:
        return self.score >= ATTACK_SCORE


class RequestResult:
    """What the library found in one request, and the request's handle for its sink checks.

    Close it when the request ends (the middleware does; `with check_request(...) as result:`
    does too); a result that is garbage-collected unclosed is closed then. After close() the
    sink checks answer None: the request is over."""

    __slots__ = ("findings", "flags", "limits_hit", "value_count", "reasons", "_handle",
                 "_library", "_lock", "__weakref__")

    def __init__(self, library: Library, handle: int, findings: List[Finding], flags: int,
                 limits_hit: int, value_count: int, reasons: Optional[str]):
        self.findings = findings
        self.flags = flags
        self.limits_hit = limits_hit
        self.value_count = value_count
        self.reasons = reasons
        self._handle = handle
        self._library = library
        self._lock = None  # made by the first sink check: most requests never reach a sink

    @property
    def attack(self) -> bool:
        return any(f.score >= ATTACK_SCORE for f in self.findings)

    @property
    def ambiguous(self) -> bool:
        return bool(self.flags & _library.REQUEST_AMBIGUOUS)

    @property
    def truncated(self) -> bool:
        return bool(self.flags & _library.REQUEST_TRUNCATED)

    @property
    def repaired(self) -> bool:
        return bool(self.flags & _library.REQUEST_REPAIRED)

    @property
    def limits(self) -> Tuple[str, ...]:
        """The limits that stopped the reading: "body", "values", "depth", "labels"."""
        return tuple(name for bit, name in LIMIT_NAMES if self.limits_hit & bit)

    @property
    def closed(self) -> bool:
        return not self._handle

    def _sink(self, export, *arguments) -> Optional[RequestSinkResult]:
        lock = self._lock
        if lock is None:
            lock = self._lock = threading.Lock()  # a race makes two locks: both before close
        with lock:
            handle = self._handle
            if not handle:
                return None
            record = ctypes.POINTER(_library.RequestSinkResult)()
            status = export(handle, *arguments, ctypes.byref(record))
        if status != 0:
            self._library._raise("request sink check failed")
        if not record:
            return None
        try:
            (start, end, overrun, boundary, value_index, input_type, label,
             label_len) = _SINK.unpack(_string_at(record, _SINK.size))
            return RequestSinkResult(_string_at(label, label_len).decode("utf-8", "replace"),
                                     InputType(input_type), start, end, overrun, boundary,
                                     value_index)
        finally:
            self._library.raw.free_check_query_sink_result(record)

    def check_sql(self, query: Text, db: Union[DbType, int] = DbType.UNKNOWN
                  ) -> Optional[RequestSinkResult]:
        """The first value of the request that breaks out of its token in the statement, or
        None. Positions are Python string indexes."""
        return self._sink(self._library.raw.check_request_sql_query, int(db), sink_text(query))

    def check_command(self, command: Text) -> Optional[RequestSinkResult]:
        """The same for a shell command line."""
        return self._sink(self._library.raw.check_request_cmd_query, sink_text(command))

    def close(self) -> None:
        lock = self._lock
        if lock is None:
            handle, self._handle = self._handle, 0
        else:
            with lock:
                handle, self._handle = self._handle, 0
        if handle:
            self._library.raw.free_request(handle)

    def __enter__(self) -> "RequestResult":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # noqa: BLE001 - interpreter shutdown
            pass

    def __repr__(self) -> str:
        return (f"RequestResult(findings={self.findings!r}, flags={self.flags}, "
                f"limits={self.limits!r}, reasons={self.reasons!r})")


def _rule_by_id(rule_id: str) -> RuleType:
    for rule in RuleType:
        if rule.rule_id == rule_id:
            return rule
    raise ValueError(f"unknown rule id: {rule_id!r} (known: "
                     f"{', '.join(r.rule_id for r in RuleType)})")


def rule_mask(rules: Union[RuleType, int, Iterable[Union[str, RuleType]]]) -> int:
    """A rules option as a mask: a RuleType or int, or a list of rule ids / RuleType values."""
    if isinstance(rules, (int, RuleType)):
        mask = int(rules)
        if not 0 <= mask <= int(ALL_RULES):
            raise ValueError(f"rules mask {mask} is outside 0..{int(ALL_RULES)}")
        return mask
    if isinstance(rules, (str, bytes)):
        raise TypeError(f"rules must be a list of rule ids, not the string {rules!r}")
    mask = 0
    for rule in rules:
        mask |= int(rule) if isinstance(rule, RuleType) else int(_rule_by_id(rule))
    return mask


def _names(option: str, values) -> Tuple[str, ...]:
    if isinstance(values, (str, bytes)):
        raise TypeError(f"{option} must be a list of names, not the string {values!r}")
    names = tuple(values)
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"{option} holds {name!r}, not a string")
    return names


def _positive(option: str, value) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
        raise ValueError(f"{option} must be a positive integer, not {value!r}")
    return value


class RequestChecker:
    """Evaluates whole requests with one set of options. Thread-safe; make one and keep it.

    rules: the rules run (RuleType mask or rule ids); exclude_rules: rules not run.
    exclude_params: names (query, form, cookie, multipart field, JSON key, or header in any case)
    whose values are not evaluated. max_body, max_values, max_depth, max_label_bytes: the
    library's limits (defaults 8 MiB, 262,144 values, 256 levels, 16 MiB of labels)."""

    def __init__(self, library: Optional[Library] = None, *,
                 rules: Union[RuleType, int, Iterable[str]] = ALL_RULES,
                 max_body: int = DEFAULT_MAX_BODY, max_values: int = DEFAULT_MAX_VALUES,
                 max_depth: int = DEFAULT_MAX_DEPTH,
                 max_label_bytes: int = DEFAULT_MAX_LABEL_BYTES,
                 exclude_params: Iterable[str] = (),
                 exclude_rules: Iterable[Union[str, RuleType]] = ()):
        self.library = library if library is not None else default_library()
        if isinstance(exclude_rules, (str, bytes)):
            raise TypeError(f"exclude_rules must be a list of rule ids, not the string "
                            f"{exclude_rules!r}")
        mask = rule_mask(rules) & ~rule_mask(list(exclude_rules))
        if mask == 0:
            raise ValueError("no rule is left to run (rules minus exclude_rules is empty)")
        self.rules = RuleType(mask)
        self.max_body = _positive("max_body", max_body)
        self.max_values = _positive("max_values", max_values)
        self.max_depth = _positive("max_depth", max_depth)
        self.max_label_bytes = _positive("max_label_bytes", max_label_bytes)
        self.exclude_params = frozenset(_names("exclude_params", exclude_params))
        # The options record and the names it points to live as long as the checker.
        self._names = [name.encode("utf-8", "surrogatepass") for name in sorted(self.exclude_params)]
        self._names_array = (_library.Text * max(len(self._names), 1))(
            *[_library.Text(_address(n), len(n)) for n in self._names])
        self._options = _library.RequestOptions(
            mask, 0, self.max_body, self.max_values, self.max_depth, self.max_label_bytes,
            ctypes.addressof(self._names_array) if self._names else None, len(self._names), 0, 0)
        self._options_address = ctypes.addressof(self._options)
        self._evaluate_request = self.library.raw.evaluate_request

    def evaluate(self, method: bytes, target: bytes, headers: Sequence[Tuple[bytes, bytes]],
                 body: bytes = b"", body_total_len: int = -1) -> RequestResult:
        """The request as received: method and raw target as bytes, header pairs of bytes in the
        order received (Cookie included), the body or a prefix of it with its whole length when
        longer. The middleware's path (every line here runs on every request); check() takes
        friendlier arguments."""
        if _OFFSET is None:  # pragma: no cover - other interpreters
            return self._evaluate_generic(method, target, headers, body, body_total_len)
        offset = _OFFSET
        count = len(headers)
        if count:
            flat: list = []
            extend = flat.extend
            for name, value in headers:
                extend((id(name) + offset, len(name), id(value) + offset, len(value)))
            packer = _HEADER_PACKERS.get(count) or _header_packer(count)
            header_block = packer(*flat)
            headers_address = id(header_block) + offset
        else:
            headers_address = 0
        parts = _PARTS_PACK(id(method) + offset, len(method), id(target) + offset, len(target),
                            headers_address, count, id(body) + offset, len(body), body_total_len)
        try:
            out = _OUT.array
        except AttributeError:
            out = _OUT.array = (ctypes.c_uint64 * 2)()
            _OUT.address = ctypes.addressof(out)
        out_address = _OUT.address
        if self._evaluate_request(id(parts) + offset, self._options_address, out_address,
                                  out_address + 8):
            self.library._raise("evaluate_request failed")
        return self._result(out[0], _ResultRecord.from_address(out[1]))

    def _result(self, handle: int, record) -> RequestResult:
        count = record.finding_count
        reasons = record.reasons
        return RequestResult(self.library, handle,
                             _read_findings(record.findings, count) if count else [],
                             record.flags, record.limits_hit, record.value_count,
                             _string_at(reasons).decode("utf-8", "replace") if reasons else None)

    def _evaluate_generic(self, method, target, headers, body, body_total_len):
        keep = [method, target, body]
        array = (_library.Header * max(len(headers), 1))()
        for i, (name, value) in enumerate(headers):
            keep += (name, value)
            array[i] = _library.Header(_address(name), len(name), _address(value), len(value))
        parts = _library.RequestParts(_address(method), len(method), _address(target),
                                      len(target), ctypes.addressof(array), len(headers),
                                      _address(body), len(body), body_total_len)
        out = (ctypes.c_uint64 * 2)()
        address = ctypes.addressof(out)
        if self._evaluate_request(ctypes.addressof(parts), self._options_address, address,
                                  address + 8):
            self.library._raise("evaluate_request failed")
        return self._result(out[0], _ResultRecord.from_address(out[1]))

    def check(self, method: Text = "GET", path: Text = "/", query_string: Text = b"",
              headers: HeaderPairs = (),
              cookies: Union[None, Mapping[Text, Text], Iterable[Tuple[Text, Text]]] = None,
              body: bytes = b"", content_type: Optional[Text] = None) -> RequestResult:
        """method, path (as sent, or decoded: both readings are evaluated), the raw query string,
        the headers as received (pairs or a mapping), cookies (when given, they replace the
        request's Cookie headers), the body bytes, the content type (replaces the headers' own
        when given)."""
        pairs = list(headers.items()) if hasattr(headers, "items") else list(headers)
        raw_pairs = [(_raw(name), _raw(value)) for name, value in pairs]
        if cookies is not None:
            items = cookies.items() if hasattr(cookies, "items") else cookies
            raw_pairs = [p for p in raw_pairs if p[0].lower() != b"cookie"]
            raw_pairs.append((b"Cookie", b"; ".join(_raw(n) + b"=" + _raw(v) for n, v in items)))
        if content_type is not None:
            raw_pairs = [p for p in raw_pairs if p[0].lower() != b"content-type"]
            raw_pairs.append((b"Content-Type", _raw(content_type)))
        target = _raw(path)
        query = _raw(query_string)
        if query:
            target += b"?" + query
        return self.evaluate(_raw(method), target, raw_pairs, _raw(body))


def _header_packer(count: int):
    packer = struct.Struct(f"<{4 * count}Q").pack
    if count <= 256:  # the usual header counts; a request with more packs its own
        _HEADER_PACKERS[count] = packer
    return packer


def _read_findings(address: int, count: int) -> List[Finding]:
    block = _string_at(address, count * _FINDING_SIZE)
    findings = []
    for i in range(count):
        at = i * _FINDING_SIZE
        label, label_len, _, _, value_index, repaired, _ = _FINDING.unpack_from(block, at)
        rule, input_type, score, matches = _VERDICT.unpack_from(block, at + _VERDICT_OFFSET)
        findings.append(Finding(RuleType(rule), _string_at(label, label_len).decode(
            "utf-8", "replace"), InputType(input_type), score, tuple(_matches(matches)),
            bool(repaired), value_index))
    return findings


@lru_cache(maxsize=None)
def default_library() -> Library:
    """The library found as Library() finds it, loaded once per process."""
    return Library()


@lru_cache(maxsize=None)
def _default_checker() -> RequestChecker:
    return RequestChecker()


def check_request(method: Text = "GET", path: Text = "/", query_string: Text = b"",
                  headers: HeaderPairs = (), cookies=None, body: bytes = b"",
                  content_type: Optional[Text] = None) -> RequestResult:
    """Evaluates one request with every rule and the library's default limits
    (RequestChecker.check). Close the result, or use it in a `with` block."""
    return _default_checker().check(method, path, query_string, headers, cookies, body,
                                    content_type)


__all__ = ["ATTACK_SCORE", "DEFAULT_MAX_BODY", "Finding", "RequestChecker", "RequestResult",
           "TessarynError", "check_request", "default_library", "rule_mask", "sink_text"]
