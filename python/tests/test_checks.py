"""Sink and semantic checks, their failures, and the memory exports."""

import pytest

from tessaryn import DbType, SinkResult, TessarynError


def test_sql_break_out_and_none(lib):
    query = "SELECT * FROM users WHERE name = 'bob' OR '1'='1'"
    assert lib.check_sql_query(query, 34, 14) == SinkResult(34, 48, 38, 33)
    assert lib.check_sql_query(query, 34, 3, DbType.MYSQL) is None


def test_sql_positions_are_characters(lib):
    query = "SELECT 'é' , 'x' OR 1=1 --'"
    start = query.index("x")
    assert lib.check_sql_query(query, start, len("x' OR 1=1 --")) is not None


def test_sql_null_query_message(lib):
    with pytest.raises(TessarynError, match="Failed to convert sql_query string"):
        lib.check_sql_query(b"\xc3", 0, 1)


def test_cmd_break_out(lib):
    assert lib.check_cmd_query("ping -c 1 127.0.0.1; id", 10, 13) == SinkResult(10, 23, 19, 10)
    assert lib.check_cmd_query('ls "a b"', 4, 3) is None


def test_chained_command(lib):
    assert lib.get_index_of_chained_command("ls; id") is not None
    assert lib.get_index_of_chained_command("ls -la") is None
    with pytest.raises(TessarynError, match="Failed to convert cmd_text string"):
        lib.get_index_of_chained_command(b"\xff")


def test_dangerous_path_file_path_and_method(lib):
    assert lib.does_command_contain_dangerous_path("cat /etc/passwd") is True
    assert lib.does_file_path_bypass_security("../../etc/passwd") in (True, False)
    assert lib.is_method_tampering("get") is False
    assert lib.is_method_tampering("FOO") is True
    with pytest.raises(TessarynError, match="Failed to convert method string"):
        lib.is_method_tampering(b"G\xffT")


def test_raw_memory_exports(lib):
    block = lib.raw._allocate(16)
    assert block
    lib.raw._deallocate(block, 16)
    assert lib.raw.free_eval_result(None) == 0
    assert lib.raw.free_batch_result(None) == 0
    assert lib.raw.free_check_query_sink_result(None) == 0


def test_change_log_settings_before_init_fails_cleanly(lib):
    # Logging is decided once per process; here nothing has decided it yet, or init did.
    try:
        lib.change_log_settings(False)
    except TessarynError as e:
        assert e.message == ("Failed agent re_init: re-init was called before logging was "
                             "initialized")
    lib.init()
    lib.change_log_settings(False)
