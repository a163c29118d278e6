"""Finding, loading and declaring the shared library: every export with its exact C types."""

import ctypes
import os
from pathlib import Path

ENV_LIBRARY = "TESSARYN_LIBRARY"
LIBRARY_NAME = "libtessaryn_c.so"


class CEvalResult(ctypes.Structure):
    """One rule's verdict on one input (88 bytes)."""

    _fields_ = [
        ("rule_type", ctypes.c_int64),
        ("input_type", ctypes.c_uint64),
        ("score", ctypes.c_double),
        ("matches", ctypes.c_uint8 * 64),
    ]


class SqliSinkResult(ctypes.Structure):
    _fields_ = [
        ("start_index", ctypes.c_uint64),
        ("end_index", ctypes.c_uint64),
        ("boundary_overrun_index", ctypes.c_uint64),
        ("input_boundary_index", ctypes.c_uint64),
    ]


class CmdiSinkResult(ctypes.Structure):
    _fields_ = SqliSinkResult._fields_


class Text(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("len", ctypes.c_uint64)]


class Header(ctypes.Structure):
    _fields_ = [("name", ctypes.c_void_p), ("name_len", ctypes.c_uint64),
                ("value", ctypes.c_void_p), ("value_len", ctypes.c_uint64)]


class RequestParts(ctypes.Structure):
    _fields_ = [("method", ctypes.c_void_p), ("method_len", ctypes.c_uint64),
                ("target", ctypes.c_void_p), ("target_len", ctypes.c_uint64),
                ("headers", ctypes.c_void_p), ("header_count", ctypes.c_uint64),
                ("body", ctypes.c_void_p), ("body_len", ctypes.c_uint64),
                ("body_total_len", ctypes.c_int64)]


class RequestOptions(ctypes.Structure):
    _fields_ = [("rules_mask", ctypes.c_uint64), ("excluded_rules", ctypes.c_uint64),
                ("max_body_bytes", ctypes.c_uint64), ("max_values", ctypes.c_uint64),
                ("max_depth", ctypes.c_uint64), ("max_label_bytes", ctypes.c_uint64),
                ("excluded_names", ctypes.c_void_p), ("excluded_name_count", ctypes.c_uint64),
                ("prefer_worth_watching", ctypes.c_uint32), ("reserved", ctypes.c_uint32)]


class RequestFinding(ctypes.Structure):
    _fields_ = [("label", ctypes.c_void_p), ("label_len", ctypes.c_uint64),
                ("value", ctypes.c_void_p), ("value_len", ctypes.c_uint64),
                ("value_index", ctypes.c_uint64), ("repaired", ctypes.c_uint32),
                ("reserved", ctypes.c_uint32), ("verdict", CEvalResult)]


class RequestResult(ctypes.Structure):
    _fields_ = [("findings", ctypes.c_void_p), ("finding_count", ctypes.c_uint64),
                ("value_count", ctypes.c_uint64), ("flags", ctypes.c_uint32),
                ("limits_hit", ctypes.c_uint32), ("reasons", ctypes.c_void_p)]


class RequestSinkResult(ctypes.Structure):
    _fields_ = [("start_index", ctypes.c_uint64), ("end_index", ctypes.c_uint64),
                ("boundary_overrun_index", ctypes.c_uint64),
                ("input_boundary_index", ctypes.c_uint64), ("value_index", ctypes.c_uint64),
                ("input_type", ctypes.c_uint64), ("label", ctypes.c_void_p),
                ("label_len", ctypes.c_uint64)]


# The layouts the header asserts, checked here too: a mismatch would read garbage, not fail.
assert ctypes.sizeof(CEvalResult) == 88
assert ctypes.sizeof(SqliSinkResult) == 32 and ctypes.sizeof(CmdiSinkResult) == 32
assert ctypes.sizeof(Text) == 16 and ctypes.sizeof(Header) == 32
assert ctypes.sizeof(RequestParts) == 72 and ctypes.sizeof(RequestOptions) == 72
assert ctypes.sizeof(RequestFinding) == 136 and RequestFinding.verdict.offset == 48
assert ctypes.sizeof(RequestResult) == 40 and ctypes.sizeof(RequestSinkResult) == 64

# Bits of RequestResult.flags and .limits_hit.
REQUEST_AMBIGUOUS, REQUEST_TRUNCATED, REQUEST_REPAIRED = 1, 2, 4
LIMIT_BODY, LIMIT_VALUES, LIMIT_DEPTH, LIMIT_LABELS = 1, 2, 4, 8

_c = ctypes
_EVAL_OUT = [_c.POINTER(_c.c_uint64), _c.POINTER(_c.POINTER(CEvalResult))]
_BATCH = [_c.POINTER(_c.c_uint8), _c.c_uint32, _c.POINTER(_c.c_int32),
          _c.POINTER(_c.POINTER(_c.c_uint8))]

# name: (result type, argument types)
EXPORTS = {
    "last_error_message": (_c.c_int32, [_c.c_char_p, _c.c_int32, _c.c_char_p, _c.c_int32]),
    "last_error_message_length": (_c.c_int32, []),
    "last_error_stack_length": (_c.c_int32, []),
    "get_cevalresult_size": (_c.c_uint64, []),
    "free_eval_result": (_c.c_int32, [_c.c_void_p]),
    "free_batch_result": (_c.c_int32, [_c.c_void_p]),
    "free_check_query_sink_result": (_c.c_int32, [_c.c_void_p]),
    "_allocate": (_c.c_void_p, [_c.c_uint32]),
    "_deallocate": (None, [_c.c_void_p, _c.c_size_t]),
    "init": (_c.c_int32, []),
    "init_with_options": (_c.c_int32, [_c.c_bool, _c.c_char_p, _c.c_char_p]),
    "change_log_settings": (_c.c_int32, [_c.c_bool, _c.c_char_p]),
    "evaluate_input": (_c.c_int32, [_c.c_char_p, _c.c_uint64, _c.c_uint64, _c.c_bool] + _EVAL_OUT),
    "evaluate_json": (_c.c_int32, [_c.c_char_p, _c.c_uint64, _c.c_bool] + _EVAL_OUT),
    "evaluate_urlencoded": (_c.c_int32, [_c.c_char_p, _c.c_uint64, _c.c_bool] + _EVAL_OUT),
    "evaluate_header_input": (_c.c_int32,
                              [_c.c_char_p, _c.c_char_p, _c.c_uint64, _c.c_bool] + _EVAL_OUT),
    "evaluate_input_batch": (_c.c_int32, _BATCH),
    "evaluate_grouped_batch": (_c.c_int32, _BATCH),
    "check_sql_injection_query": (_c.c_int32, [_c.c_uint32, _c.c_uint32, _c.c_uint32, _c.c_char_p,
                                               _c.POINTER(_c.POINTER(SqliSinkResult))]),
    "check_cmd_injection_query": (_c.c_int32, [_c.c_uint32, _c.c_uint32, _c.c_char_p,
                                               _c.POINTER(_c.POINTER(CmdiSinkResult))]),
    "get_index_of_chained_command": (_c.c_int64, [_c.c_char_p]),
    "does_command_contain_dangerous_path": (_c.c_bool, [_c.c_char_p]),
    "does_file_path_bypass_security": (_c.c_bool, [_c.c_char_p, _c.c_bool]),
    "is_method_tampering": (_c.c_bool, [_c.c_char_p]),
    # Whole requests. The records are passed by address (plain integers): the request path
    # packs them itself, which costs a fraction of building ctypes structures per request.
    "evaluate_request": (_c.c_int32, [_c.c_void_p, _c.c_void_p, _c.c_void_p, _c.c_void_p]),
    "free_request": (_c.c_int32, [_c.c_void_p]),
    "check_request_sql_query": (_c.c_int32, [_c.c_void_p, _c.c_uint32, _c.c_char_p,
                                             _c.POINTER(_c.POINTER(RequestSinkResult))]),
    "check_request_cmd_query": (_c.c_int32, [_c.c_void_p, _c.c_char_p,
                                             _c.POINTER(_c.POINTER(RequestSinkResult))]),
}


def _candidates(path):
    if path is not None:
        yield Path(path)
        return
    env = os.environ.get(ENV_LIBRARY)
    if env:
        yield Path(env)
        return
    here = Path(__file__).resolve().parent
    yield here / LIBRARY_NAME  # bundled in the wheel
    root = here.parent.parent
    for preset in ("default", "release", "asan"):
        yield root / "build" / preset / LIBRARY_NAME


def load(path=None):
    """Loads the library from `path`, else $TESSARYN_LIBRARY, else the copy bundled in the
    installed package, else the repository's build tree."""
    tried = []
    for candidate in _candidates(path):
        tried.append(str(candidate))
        if candidate.exists():
            lib = ctypes.CDLL(str(candidate))
            for name, (restype, argtypes) in EXPORTS.items():
                function = getattr(lib, name)
                function.restype = restype
                function.argtypes = argtypes
            return lib
    raise OSError(f"{LIBRARY_NAME} not found (tried: {', '.join(tried)}); "
                  f"pass a path or set {ENV_LIBRARY}")
