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


assert ctypes.sizeof(CEvalResult) == 88
assert ctypes.sizeof(SqliSinkResult) == 32 and ctypes.sizeof(CmdiSinkResult) == 32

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
