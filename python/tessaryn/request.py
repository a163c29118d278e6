"""One HTTP request, as a host has it, evaluated in one grouped batch with labelled findings.

Every value of the request (path, query and form parameters, headers, cookies, JSON keys and
values, multipart fields and file names) is decoded the way the application will decode it and
labelled by where it came from (`query id`, `header User-Agent`, `json $.user["name"]`, ...).
Bytes that are not valid UTF-8 are replaced by U+FFFD (maximal subparts, as Python's
errors="replace") and the value is marked `repaired`, so one bad byte cannot make the whole batch
fail and hide the injection next to it. Values travel with their lengths, so a NUL inside a value
is evaluated whole. A body over the cap is evaluated up to the cap and the result says so.
"""

from __future__ import annotations

import json
import re
from collections import defaultdict
from dataclasses import dataclass, field
from functools import lru_cache
from typing import (Dict, Iterable, List, Mapping, NamedTuple, Optional, Sequence, Tuple,
                    Union)
from urllib.parse import unquote_to_bytes

from . import batch
from .api import Library
from .types import ALL_RULES, InputType, RuleType

Text = Union[str, bytes]
HeaderPairs = Union[Mapping[Text, Text], Iterable[Tuple[Text, Text]]]

DEFAULT_MAX_BODY = 1 << 20
ATTACK_SCORE = 90.0

# Groups are written in this order; findings name their group by position.
_GROUP_ORDER = (InputType.URI_PATH, InputType.PARAMETER_KEY, InputType.PARAMETER_VALUE,
                InputType.HEADER_VALUE, InputType.COOKIE_NAME, InputType.COOKIE_VALUE,
                InputType.JSON_KEY, InputType.JSON_VALUE, InputType.MULTIPART_NAME,
                InputType.RAW_BODY)
_METHOD_TAMPERING = int(RuleType.METHOD_TAMPERING)
# Methods the method-tampering check always accepts: the call is skipped for them.
_STANDARD_METHODS = frozenset({"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"})
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_DISPOSITION_PARAM = re.compile(
    r'(?:^|;)\s*(filename\*|filename|name)\s*=\s*("(?:[^"\\]|\\.)*"|[^;]*)', re.I)
_BOUNDARY = re.compile(r'boundary=("(?:[^"\\]|\\.)*"|[^;,\s]+)', re.I)


class RequestValue(NamedTuple):
    """One value of the request: its label, its text as the application sees it, its kind.
    (A named tuple: a JSON body makes hundreds of them per request.)"""

    label: str
    text: str
    input_type: InputType
    repaired: bool = False
    name: str = ""  # the parameter, header, cookie or member name the value belongs to


@dataclass(frozen=True)
class Finding:
    """One rule's verdict on one labelled value of the request."""

    rule: RuleType
    label: str
    input_type: InputType
    score: float
    matches: Tuple[str, ...] = ()
    repaired: bool = False

    @property
    def rule_id(self) -> str:
        return self.rule.rule_id

    @property
    def is_attack(self) -> bool:
        return self.score >= ATTACK_SCORE


@dataclass
class RequestResult:
    """The verdicts on one request. `values` are what the sink guards look for in SQL and
    command texts later in the same request."""

    findings: List[Finding] = field(default_factory=list)
    values: List[RequestValue] = field(default_factory=list)
    repaired: bool = False   # at least one value held bytes that were not valid UTF-8
    truncated: bool = False  # the body was longer than the cap; only its start was evaluated

    @property
    def attack(self) -> bool:
        return any(f.is_attack for f in self.findings)


# ---- decoding ----

def _from_bytes(raw: bytes) -> Tuple[str, bytes, bool]:
    """(text, its UTF-8 bytes, repaired)."""
    try:
        return raw.decode("utf-8"), raw, False
    except UnicodeDecodeError:
        text = raw.decode("utf-8", "replace")
        return text, text.encode("utf-8"), True


def _from_str(text: str) -> Tuple[str, bytes, bool]:
    try:
        return text, text.encode("utf-8"), False
    except UnicodeEncodeError:  # lone surrogates, e.g. from a JSON "\ud800" escape
        fixed = text.encode("utf-8", "surrogatepass").decode("utf-8", "replace")
        return fixed, fixed.encode("utf-8"), True


def _decode(value: Text) -> Tuple[str, bytes, bool]:
    return _from_bytes(value) if isinstance(value, (bytes, bytearray)) else _from_str(value)


def _raw(value: Text) -> bytes:
    """Bytes as they are; text as UTF-8 (a lone surrogate is repaired when decoded back)."""
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    return value.encode("utf-8", "surrogatepass")


def _trim_partial_utf8(data: bytes) -> bytes:
    """Drops a multi-byte sequence the cap cut in two, so the cut is not reported as damage."""
    for back in range(1, min(4, len(data)) + 1):
        byte = data[-back]
        if byte & 0xC0 != 0x80:
            need = 2 if 0xC0 <= byte < 0xE0 else 3 if 0xE0 <= byte < 0xF0 else \
                4 if 0xF0 <= byte < 0xF8 else 1
            return data[:-back] if need > back else data
    return data


def parse_urlencoded(data: bytes) -> List[Tuple[bytes, bytes]]:
    """Name/value pairs of a query string or form body, percent-decoded to bytes, blanks kept.
    (urllib's parse_qsl re-encodes bytes as ASCII and fails on a decoded U+FFFD.)"""
    pairs = []
    for item in data.split(b"&"):
        if not item:
            continue
        name, _, value = item.partition(b"=")
        pairs.append((unquote_to_bytes(name.replace(b"+", b" ")),
                      unquote_to_bytes(value.replace(b"+", b" "))))
    return pairs


def parse_cookie_header(header: bytes) -> List[Tuple[bytes, bytes]]:
    pairs = []
    for item in header.split(b";"):
        name, eq, value = item.partition(b"=")
        name = name.strip()
        if name or eq:
            pairs.append((name, value.strip()))
    return pairs


def json_member_path(parent: str, key: Union[str, int]) -> str:
    if isinstance(key, int):
        return f"{parent}[{key}]"
    return parent + _key_segment(key)


@lru_cache(maxsize=4096)
def _key_segment(key: str) -> str:
    if _IDENTIFIER.fullmatch(key):
        return "." + key
    return f"[{json.dumps(key, ensure_ascii=False)}]"


class _Pairs(list):
    """A JSON object as its key/value pairs in order: a repeated key keeps both values."""


def _media_type(content_type: str) -> str:
    return content_type.split(";", 1)[0].strip().lower()


def _unquote_param(value: str) -> str:
    value = value.strip()
    if len(value) >= 2 and value[0] == value[-1] == '"':
        return re.sub(r"\\(.)", r"\1", value[1:-1])
    return value


# ---- collecting the values of one request ----

class _Collector:
    """The request's values in batch groups, each entry remembering its label."""

    def __init__(self, exclude_names: frozenset):
        self.exclude_names = exclude_names
        self.groups: Dict[InputType, List[bytes]] = defaultdict(list)
        self.values: List[RequestValue] = []
        self.repaired = False

    def _excluded(self, name: str) -> bool:
        return bool(self.exclude_names) and name in self.exclude_names

    def add(self, input_type: InputType, label: str, value: Text, name: str = "",
            repaired: bool = False) -> None:
        # The request path of every value of every request: kept lean on purpose.
        if self.exclude_names and name in self.exclude_names:
            return
        if type(value) is str:
            try:
                text, data, bad = value, value.encode("utf-8"), False
            except UnicodeEncodeError:
                text, data, bad = _from_str(value)
        else:
            text, data, bad = _from_bytes(bytes(value))
        if bad or repaired:
            self.repaired = bad = True
        self.groups[input_type].append(data)
        self.values.append(RequestValue(label, text, input_type, bad, name))

    def labelled(self, input_type: InputType) -> List[RequestValue]:
        """The values of one group, in the group's order (header pairs count once)."""
        return [v for v in self.values if v.input_type is input_type]

    def add_header(self, name: Text, value: Text) -> None:
        name_text, name_data, bad_name = _from_bytes(_raw(name))
        text, data, bad = _from_bytes(_raw(value))
        item = RequestValue(f"header {name_text}", text, InputType.HEADER_VALUE,
                            bad or bad_name, name_text)
        self.repaired |= item.repaired
        self.groups[InputType.HEADER_VALUE].extend((name_data, data))
        self.values.append(item)

    def add_pairs(self, prefix: str, pairs: Sequence[Tuple[bytes, bytes]]) -> None:
        """Query, form and cookie pairs: `<prefix> name <n>` and `<prefix> <n>`."""
        key_type, value_type = ((InputType.COOKIE_NAME, InputType.COOKIE_VALUE)
                                if prefix == "cookie" else
                                (InputType.PARAMETER_KEY, InputType.PARAMETER_VALUE))
        for raw_name, raw_value in pairs:
            name, _, bad = _from_bytes(raw_name)
            if self._excluded(name):
                continue
            self.add(key_type, f"{prefix} name {name}", raw_name, name)
            self.add(value_type, f"{prefix} {name}", raw_value, name, repaired=bad)

    def add_json(self, document) -> None:
        """Every key and string value of a decoded document in document order, walked without
        recursion (a member's key is added when the member is reached)."""
        stack = [("$", "", document, False)]
        while stack:
            path, name, node, is_member = stack.pop()
            if is_member:
                if self.exclude_names and name in self.exclude_names:
                    continue
                self.add(InputType.JSON_KEY, "json key " + path, name, name)
            if isinstance(node, str):
                self.add(InputType.JSON_VALUE, "json " + path, node, name)
            elif isinstance(node, _Pairs):
                stack.extend([(json_member_path(path, key), key, child, True)
                              for key, child in reversed(node)])
            elif isinstance(node, list):
                stack.extend([(json_member_path(path, i), name, node[i], False)
                              for i in range(len(node) - 1, -1, -1)])

    def add_multipart(self, body: bytes, boundary: bytes) -> None:
        for part in body.split(b"--" + boundary)[1:]:
            if part.startswith(b"--"):
                break
            part = part[2:] if part.startswith(b"\r\n") else part.lstrip(b"\n")
            head, sep, content = part.partition(b"\r\n\r\n")
            if not sep:
                head, sep, content = part.partition(b"\n\n")
                if not sep:
                    continue  # cut before its headers ended
            content = content[:-2] if content.endswith(b"\r\n") else content
            disposition = ""
            for line in head.splitlines():
                key, _, value = line.partition(b":")
                if key.strip().lower() == b"content-disposition":
                    disposition = _from_bytes(value)[0]
            params = {}
            for key, value in _DISPOSITION_PARAM.findall(disposition):
                params[key.lower()] = _unquote_param(value)
            field_name = params.get("name", "")
            if self._excluded(field_name):
                continue
            self.add(InputType.PARAMETER_KEY, f"multipart name {field_name}", field_name,
                     field_name)
            filename = params.get("filename")
            if "filename*" in params:
                encoded = params["filename*"].split("'", 2)[-1]
                filename = _from_bytes(unquote_to_bytes(encoded))[0]
            if filename is not None:
                label = f"multipart file name {field_name}"
                # The file name is judged as an upload name and as a path the app may write to;
                # the file's content is the application's business.
                self.add(InputType.MULTIPART_NAME, label, filename, field_name)
                self.add(InputType.PARAMETER_VALUE, label, filename, field_name)
            else:
                self.add(InputType.PARAMETER_VALUE, f"multipart {field_name}", content,
                         field_name)

    def add_body(self, body: bytes, content_type: str) -> None:
        media = _media_type(content_type)
        if media == "application/x-www-form-urlencoded":
            self.add_pairs("form", parse_urlencoded(body))
        elif media == "multipart/form-data":
            match = _BOUNDARY.search(content_type)
            if match:
                self.add_multipart(body, _unquote_param(match.group(1)).encode("latin-1",
                                                                                "replace"))
        elif media == "application/json" or media.endswith("+json"):
            text, _, bad = _from_bytes(body)
            self.repaired |= bad
            try:
                document = json.loads(text, object_pairs_hook=_Pairs)
            except (ValueError, RecursionError):
                self._add_unparsed_json(text, bad)
            else:
                self.add_json(document)
        elif media.startswith("text/") and body:
            self.add(InputType.RAW_BODY, "body", body)

    def _add_unparsed_json(self, text: str, repaired: bool) -> None:
        """A body that says JSON but does not parse (cut by the cap, or malformed on purpose):
        the whole text as a raw body, and each complete string literal in it as a JSON value,
        so an injection before the cut is still seen."""
        self.add(InputType.RAW_BODY, "body", text, repaired=repaired)
        for literal in re.finditer(r'"(?:[^"\\\x00-\x1f]|\\.)*"', text):
            try:
                value = json.loads(literal.group(0))
            except ValueError:
                continue
            self.add(InputType.JSON_VALUE, "body", value, repaired=repaired)


# ---- the checker ----

class RequestChecker:
    """Evaluates whole requests against a rule set. Thread-safe; make one and keep it.

    exclude_params: names (query, form, cookie, multipart field, JSON key or, in lower case,
    header) whose values are not evaluated. exclude_rules: rule ids or RuleType values not run.
    """

    def __init__(self, library: Optional[Library] = None, *,
                 rules: Union[RuleType, int] = ALL_RULES,
                 max_body: int = DEFAULT_MAX_BODY,
                 exclude_params: Iterable[str] = (),
                 exclude_rules: Iterable[Union[str, RuleType]] = ()):
        self.library = library if library is not None else default_library()
        mask = int(rules)
        for rule in exclude_rules:
            mask &= ~int(rule if isinstance(rule, RuleType) else _rule_by_id(rule))
        self.rules = RuleType(mask)
        self._mask = mask  # flag arithmetic on the enum costs more than the batch on this path
        self.max_body = max_body
        self.exclude_params = frozenset(exclude_params)
        self.exclude_params_lower = frozenset(n.lower() for n in exclude_params)

    def check(self, method: Text = "GET", path: Text = "/", query_string: Text = b"",
              headers: HeaderPairs = (), cookies: Union[None, Mapping[Text, Text],
                                                         Iterable[Tuple[Text, Text]]] = None,
              body: bytes = b"", content_type: Optional[Text] = None) -> RequestResult:
        """method, path (percent-decoded, as WSGI's PATH_INFO and ASGI's path), the raw query
        string, the headers as received (pairs or a mapping), cookies (parsed from the Cookie
        header when None), the body bytes as far as the host read them, the content type (taken
        from the headers when None)."""
        collector = _Collector(self.exclude_params)
        pairs = list(headers.items()) if hasattr(headers, "items") else headers

        collector.add(InputType.URI_PATH, "path", _raw(path))
        collector.add_pairs("query", parse_urlencoded(_raw(query_string)))

        cookie_headers = []
        found_type = None
        for name, value in pairs:
            lower = _raw(name).lower()
            if lower == b"cookie":
                cookie_headers.append(_raw(value))
                continue  # its cookies are evaluated one by one below
            if lower == b"content-type" and found_type is None:
                found_type = _from_bytes(_raw(value))[0]
            if lower.decode("latin-1") in self.exclude_params_lower:
                continue
            collector.add_header(name, value)

        if cookies is None:
            cookie_pairs = [p for h in cookie_headers for p in parse_cookie_header(h)]
        else:
            items = cookies.items() if hasattr(cookies, "items") else cookies
            cookie_pairs = [(_raw(n), _raw(v)) for n, v in items]
        collector.add_pairs("cookie", cookie_pairs)

        truncated = len(body) > self.max_body
        if truncated:
            body = _trim_partial_utf8(bytes(body[:self.max_body]))
        if body:
            if content_type is None:
                content_type = found_type or ""
            elif isinstance(content_type, bytes):
                content_type = content_type.decode("latin-1")
            collector.add_body(bytes(body), content_type)

        result = RequestResult(values=collector.values, repaired=collector.repaired,
                               truncated=truncated)
        result.findings = self._evaluate(collector)
        method_text = _decode(method)[0]
        if self._mask & _METHOD_TAMPERING and method_text and \
                method_text not in _STANDARD_METHODS and \
                self.library.is_method_tampering(method_text):
            result.findings.append(Finding(RuleType.METHOD_TAMPERING, "method",
                                           InputType.METHOD, ATTACK_SCORE))
        return result

    def _evaluate(self, collector: _Collector) -> List[Finding]:
        order = [t for t in _GROUP_ORDER if t in collector.groups]
        if not order or not self._mask:
            return []
        message = batch.encode_grouped_batch([(t, collector.groups[t]) for t in order],
                                             self._mask)
        response = self.library.evaluate_grouped_batch_raw(message)
        if response is None:
            return []
        findings: List[Finding] = []
        labelled: Dict[InputType, List[RequestValue]] = {}
        for f in batch.read_grouped_result(response).findings:
            input_type = order[f.group_index]
            if input_type not in labelled:
                labelled[input_type] = collector.labelled(input_type)
            index = f.input_index // 2 if input_type is InputType.HEADER_VALUE else f.input_index
            value = labelled[input_type][index]
            findings.append(Finding(f.rule, value.label, f.input_type, f.score,
                                    tuple(f.matches), value.repaired))
        return findings


def _rule_by_id(rule_id: str) -> RuleType:
    for rule in RuleType:
        if rule.rule_id == rule_id:
            return rule
    raise ValueError(f"unknown rule id: {rule_id!r}")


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
    """Evaluates one request with every rule and the default body cap (RequestChecker)."""
    return _default_checker().check(method, path, query_string, headers, cookies, body,
                                    content_type)
