"""The Pythonic face of the exports: one method per export, exceptions for failures, and every
library-owned buffer released by its free export, whatever happens while it is read."""

import ctypes
from typing import Iterable, List, Optional, Sequence, Tuple, Union

from . import _library
from .types import (ALL_RULES, DbType, InputType, LogLevel, RuleType, SinkResult, Verdict)


class TessarynError(Exception):
    """An export failed; `args[0]` is the library's last error message for this thread."""

    def __init__(self, message: str, stack: str = ""):
        super().__init__(message)
        self.message = message
        self.stack = stack


def _text(value: Union[str, bytes]) -> bytes:
    return value if isinstance(value, bytes) else value.encode("utf-8", "surrogatepass")


def _matches(raw) -> List[str]:
    data = bytes(raw)
    ids, at = [], 0
    while at < len(data) and data[at] != 0:
        end = data.index(0, at)
        ids.append(data[at:end].decode("utf-8"))
        at = end + 1
    return ids


class Library:
    """A loaded libtessaryn_c. Thread-safe: every call is independent."""

    def __init__(self, path: Optional[str] = None):
        self._lib = _library.load(path)
        self._grouped_in_place = self._lib._FuncPtr(("evaluate_grouped_batch", self._lib))
        self._grouped_in_place.restype = ctypes.c_int32
        self._grouped_in_place.argtypes = [ctypes.c_char_p, ctypes.c_uint32,
                                           ctypes.POINTER(ctypes.c_int32),
                                           ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8))]
        size = self._lib.get_cevalresult_size()
        if size != ctypes.sizeof(_library.CEvalResult):
            raise TessarynError(f"record size mismatch: library {size}, bindings 88")

    @property
    def raw(self):
        """The ctypes library, for callers that need the exports as they are."""
        return self._lib

    # ---- errors ----

    def last_error(self) -> Optional[Tuple[str, str]]:
        """Takes this thread's last error (message, stack trace), or None when there is none."""
        m = self._lib.last_error_message_length()
        if m <= 0:
            return None
        s = max(self._lib.last_error_stack_length(), 1)
        message, stack = ctypes.create_string_buffer(m), ctypes.create_string_buffer(s)
        n = self._lib.last_error_message(message, m, stack, s)
        if n < 0:
            return None
        return message.value.decode("utf-8", "replace"), stack.value.decode("utf-8", "replace")

    def _raise(self, fallback: str):
        error = self.last_error()
        if error is None:
            raise TessarynError(fallback)
        raise TessarynError(*error)

    def _check_status(self, status: int, name: str):
        if status != 0:
            self._raise(f"{name} failed")

    def _clear_error(self):
        while self.last_error() is not None:
            pass

    # ---- initialisation and logging ----

    def init(self) -> None:
        self._check_status(self._lib.init(), "init")

    def init_with_options(self, log_dir: Union[str, bytes], enable_logging: bool = True,
                          log_level: Union[LogLevel, str, None] = LogLevel.WARN) -> None:
        level = None if log_level is None else _text(getattr(log_level, "value", log_level))
        self._check_status(self._lib.init_with_options(enable_logging, _text(log_dir), level),
                           "init_with_options")

    def change_log_settings(self, enable_logging: bool,
                            log_level: Union[LogLevel, str, None] = LogLevel.WARN) -> None:
        level = None if log_level is None else _text(getattr(log_level, "value", log_level))
        self._check_status(self._lib.change_log_settings(enable_logging, level),
                           "change_log_settings")

    # ---- evaluation ----

    def _take_results(self, status: int, name: str, count, results) -> List[Verdict]:
        self._check_status(status, name)
        try:
            return [Verdict(RuleType(r.rule_type), InputType(r.input_type), r.score,
                            _matches(r.matches))
                    for r in (results[i] for i in range(count.value))]
        finally:
            self._lib.free_eval_result(results)

    def _evaluate(self, export: str, *arguments) -> List[Verdict]:
        """Calls one of the exports that end in (count, results) out-parameters."""
        count, results = ctypes.c_uint64(0), ctypes.POINTER(_library.CEvalResult)()
        status = getattr(self._lib, export)(*arguments, ctypes.byref(count), ctypes.byref(results))
        return self._take_results(status, export, count, results)

    def evaluate_input(self, value: Union[str, bytes],
                       input_type: InputType = InputType.PARAMETER_VALUE,
                       rules: Union[RuleType, int] = ALL_RULES,
                       prefer_worth_watching: bool = False) -> List[Verdict]:
        return self._evaluate("evaluate_input", _text(value), int(input_type), int(rules),
                              prefer_worth_watching)

    def evaluate_json(self, body: Union[str, bytes], rules: Union[RuleType, int] = ALL_RULES,
                      prefer_worth_watching: bool = False) -> List[Verdict]:
        return self._evaluate("evaluate_json", _text(body), int(rules), prefer_worth_watching)

    def evaluate_urlencoded(self, body: Union[str, bytes],
                            rules: Union[RuleType, int] = ALL_RULES,
                            prefer_worth_watching: bool = False) -> List[Verdict]:
        return self._evaluate("evaluate_urlencoded", _text(body), int(rules),
                              prefer_worth_watching)

    def evaluate_header(self, name: Union[str, bytes], value: Union[str, bytes],
                        rules: Union[RuleType, int] = ALL_RULES,
                        prefer_worth_watching: bool = False) -> List[Verdict]:
        return self._evaluate("evaluate_header_input", _text(name), _text(value), int(rules),
                              prefer_worth_watching)

    # ---- batches (raw messages; see tessaryn.batch for building and reading them) ----

    def _batch(self, export, request: bytes, name: str) -> Optional[bytes]:
        buffer = (ctypes.c_uint8 * len(request)).from_buffer_copy(request) if request else None
        out_size, out = ctypes.c_int32(0), ctypes.POINTER(ctypes.c_uint8)()
        status = export(buffer, len(request), ctypes.byref(out_size), ctypes.byref(out))
        self._check_status(status, name)
        if not out:
            return None
        try:
            return ctypes.string_at(out, out_size.value)
        finally:
            self._lib.free_batch_result(out)

    def evaluate_input_batch_raw(self, request: bytes) -> Optional[bytes]:
        return self._batch(self._lib.evaluate_input_batch, request, "evaluate_input_batch")

    def evaluate_grouped_batch_raw(self, request: bytes) -> Optional[bytes]:
        if not request:
            return self._batch(self._lib.evaluate_grouped_batch, request,
                               "evaluate_grouped_batch")
        # The request path: the message is passed in place (the library only reads it) through
        # a second declaration of the export that takes bytes, instead of a ctypes copy.
        out_size, out = ctypes.c_int32(0), ctypes.POINTER(ctypes.c_uint8)()
        status = self._grouped_in_place(request, len(request), ctypes.byref(out_size),
                                        ctypes.byref(out))
        if status != 0:
            self._raise("evaluate_grouped_batch failed")
        if not out:
            return None
        try:
            return ctypes.string_at(out, out_size.value)
        finally:
            self._lib.free_batch_result(out)

    # ---- sink checks ----

    def _sink(self, status: int, name: str, record) -> Optional[SinkResult]:
        self._check_status(status, name)
        if not record:
            return None
        try:
            r = record.contents
            return SinkResult(r.start_index, r.end_index, r.boundary_overrun_index,
                              r.input_boundary_index)
        finally:
            self._lib.free_check_query_sink_result(record)

    def check_sql_query(self, query: Union[str, bytes], input_index: int, input_len: int,
                        db: Union[DbType, int] = DbType.UNKNOWN) -> Optional[SinkResult]:
        """None when the input stays inside one token; positions are characters."""
        record = ctypes.POINTER(_library.SqliSinkResult)()
        status = self._lib.check_sql_injection_query(input_index, input_len, int(db),
                                                     _text(query), ctypes.byref(record))
        return self._sink(status, "check_sql_injection_query", record)

    def check_cmd_query(self, command: Union[str, bytes], input_index: int,
                        input_len: int) -> Optional[SinkResult]:
        record = ctypes.POINTER(_library.CmdiSinkResult)()
        status = self._lib.check_cmd_injection_query(input_index, input_len, _text(command),
                                                     ctypes.byref(record))
        return self._sink(status, "check_cmd_injection_query", record)

    # ---- semantic checks: failure values overlap real answers, so the last error decides ----

    def get_index_of_chained_command(self, command: Union[str, bytes]) -> Optional[int]:
        self._clear_error()
        index = self._lib.get_index_of_chained_command(_text(command))
        if index < 0:
            error = self.last_error()
            if error is not None:
                raise TessarynError(*error)
            return None
        return index

    def _boolean(self, answer: bool) -> bool:
        if not answer:
            error = self.last_error()
            if error is not None:
                raise TessarynError(*error)
        return bool(answer)

    def does_command_contain_dangerous_path(self, command: Union[str, bytes]) -> bool:
        self._clear_error()
        return self._boolean(self._lib.does_command_contain_dangerous_path(_text(command)))

    def does_file_path_bypass_security(self, path: Union[str, bytes],
                                       is_custom_code: bool = False) -> bool:
        self._clear_error()
        return self._boolean(self._lib.does_file_path_bypass_security(_text(path),
                                                                      is_custom_code))

    def is_method_tampering(self, method: Union[str, bytes]) -> bool:
        self._clear_error()
        return self._boolean(self._lib.is_method_tampering(_text(method)))

    # ---- memory ----

    def record_size(self) -> int:
        return self._lib.get_cevalresult_size()
