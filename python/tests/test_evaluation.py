"""The evaluation wrappers, as an agent calls them."""

import pytest

from tessaryn import ALL_RULES, InputType, RuleType, TessarynError, Verdict


def test_record_size_matches_the_declaration(lib):
    assert lib.record_size() == 88


def test_sql_injection_value(lib):
    verdicts = lib.evaluate_input("1' OR '1'='1' --", InputType.PARAMETER_VALUE,
                                  RuleType.SQL_INJECTION)
    assert len(verdicts) == 1
    v = verdicts[0]
    assert v.rule is RuleType.SQL_INJECTION and v.input_type is InputType.PARAMETER_VALUE
    assert v.score == 90.0 and v.matches


def test_worth_watching_answers_from_the_pre_check(lib):
    verdicts = lib.evaluate_input("x; whoami", rules=RuleType.CMD_INJECTION,
                                  prefer_worth_watching=True)
    assert verdicts == [Verdict(RuleType.CMD_INJECTION, InputType.PARAMETER_VALUE, 10.0, [])]


def test_benign_value_gives_nothing(lib):
    assert lib.evaluate_input("Ana García", rules=ALL_RULES) == []


def test_command_injection_ids(lib):
    verdicts = lib.evaluate_input("cat /etc/passwd", rules=RuleType.CMD_INJECTION)
    assert [v.matches for v in verdicts] == [["PIPE-CAT-PWD"]]


@pytest.mark.parametrize("call, message", [
    (lambda lib: lib.evaluate_input("x", 0), "Failed evaluate_input: Failed to convert input_type"),
    (lambda lib: lib.evaluate_input("x", InputType.PARAMETER_VALUE, 0),
     "Failed evaluate_input: Failed to convert rule_set"),
    (lambda lib: lib.evaluate_input(b"\xff"),
     "Failed to convert input string: invalid utf-8 sequence of 1 bytes from index 0"),
    (lambda lib: lib.evaluate_json('{"a": '), None),
    (lambda lib: lib.evaluate_header("a", "b", 2048),
     "Failed _evaluate_header_input: Failed to convert rule_set"),
])
def test_failures_raise_with_the_library_message(lib, call, message):
    with pytest.raises(TessarynError) as raised:
        call(lib)
    if message is not None:
        assert raised.value.message == message
    assert raised.value.stack  # the trace captured where the failure was raised
    assert lib.last_error() is None  # the error was consumed


def test_json_body_keys_and_values(lib):
    verdicts = lib.evaluate_json('{"q": "1\' OR \'1\'=\'1\' --", "__proto__": {"x": 1}}')
    kinds = {(v.rule, v.input_type) for v in verdicts}
    assert (RuleType.SQL_INJECTION, InputType.JSON_VALUE) in kinds
    assert (RuleType.PROTOTYPE_POLLUTION, InputType.JSON_KEY) in kinds


def test_urlencoded_body(lib):
    verdicts = lib.evaluate_urlencoded("name=bob&cmd=cat%20%2Fetc%2Fpasswd")
    assert any(v.rule is RuleType.CMD_INJECTION and v.input_type is InputType.PARAMETER_VALUE
               for v in verdicts)


def test_header_bad_bot_and_safe_header(lib):
    bot = lib.evaluate_header("User-Agent", "Mozilla/5.00 (Nikto/2.1.6) (Evasions:None)")
    assert [(v.rule, v.score) for v in bot] == [(RuleType.BOT_BLOCKER, 90.0)]
    assert lib.evaluate_header("Accept-Encoding", "gzip, deflate, br") == []
