"""The request API: one request as a host has it, read and evaluated by the library in one
call, labelled findings, the flags of the reading, and the handle's sink checks."""

import gc
import json
import threading

import pytest

import tessaryn
from tessaryn import DbType, InputType, RequestChecker, RuleType

SQLI = "1' OR '1'='1' --"
UA = ("User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0")


@pytest.fixture(scope="module")
def checker(lib):
    return RequestChecker(lib)


def labels(result, rule=None):
    return {f.label for f in result.findings if rule is None or f.rule is rule}


def test_ordinary_request_has_no_finding(checker):
    with checker.check("POST", "/api/users", b"page=2&sort=name",
                       [UA, ("Accept", "application/json"), ("Cookie", "session=abc123")],
                       body=json.dumps({"user": {"name": "Ana García", "age": 31}}).encode(),
                       content_type="application/json") as result:
        assert result.findings == [] and result.flags == 0 and result.limits == ()
        # path, 2 query pairs, 2 headers and Content-Type, the cookie pair, 2 keys, 1 string
        assert result.value_count >= 10


@pytest.mark.parametrize("request_kwargs, label, rule", [
    (dict(query_string="id=" + SQLI.replace(" ", "+")), "query id", RuleType.SQL_INJECTION),
    (dict(query_string=b"q=cat%20%2Fetc%2Fpasswd"), "query q", RuleType.CMD_INJECTION),
    (dict(headers=[("User-Agent", "Mozilla/5.00 (Nikto/2.1.6) (Evasions:None)")]),
     "header User-Agent", RuleType.BOT_BLOCKER),
    (dict(headers=[("Cookie", "theme=dark; pref=" + SQLI)]), "cookie pref",
     RuleType.SQL_INJECTION),
    (dict(cookies={"theme": "dark", "pref": SQLI}), "cookie pref", RuleType.SQL_INJECTION),
    (dict(body=b'{"user": {"name": "x\\u0027 OR \\u00271\\u0027=\\u00271\\u0027 --"}}',
          content_type="application/json"), "json $.user.name", RuleType.SQL_INJECTION),
    (dict(body=b'{"a.b": ["ok", "../../../../etc/passwd"]}', content_type="application/json"),
     'json $["a.b"][1]', RuleType.PATH_TRAVERSAL),
    (dict(body=b'{"__proto__": {"admin": true}}', content_type="application/json"),
     "json key $.__proto__", RuleType.PROTOTYPE_POLLUTION),
    (dict(body=b"name=bob&cmd=cat+%2Fetc%2Fpasswd",
          content_type="application/x-www-form-urlencoded"), "form cmd", RuleType.CMD_INJECTION),
    (dict(path="/files/../../../etc/passwd"), "path", RuleType.PATH_TRAVERSAL),
    (dict(method="FOO"), "method", RuleType.METHOD_TAMPERING),
])
def test_findings_are_labelled_by_origin(checker, request_kwargs, label, rule):
    with checker.check(**request_kwargs) as result:
        assert label in labels(result, rule), result.findings
        assert result.attack


def test_multipart_fields_and_file_names(checker):
    boundary = "----b0undary"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\n"
            f"{SQLI}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"upload\"; "
            f"filename=\"shell.php\"\r\nContent-Type: application/x-php\r\n\r\n"
            f"<?php system($_GET['c']); ?>\r\n--{boundary}--\r\n").encode()
    with checker.check("POST", "/upload", body=body,
                       content_type=f"multipart/form-data; boundary={boundary}") as result:
        assert "multipart comment" in labels(result, RuleType.SQL_INJECTION)
        assert "multipart file name upload" in labels(result, RuleType.UNSAFE_FILE_UPLOAD)
        assert not result.ambiguous


def test_invalid_utf8_is_repaired_and_does_not_hide_the_injection(checker):
    with checker.check(query_string=b"z=%ff&id=" + SQLI.encode().replace(b" ", b"+"),
                       headers=[("X-Note", b"caf\xe9")]) as result:
        assert result.repaired and "query id" in labels(result, RuleType.SQL_INJECTION)
        assert not next(f for f in result.findings if f.label == "query id").repaired


def test_nul_inside_a_value_is_evaluated_whole(checker):
    query = b"id=abc%00" + SQLI.encode().replace(b" ", b"+")
    with checker.check(query_string=query) as result:
        assert "query id" in labels(result, RuleType.SQL_INJECTION)
        # the value as read holds the NUL, so only a statement holding it all matches it
        assert result.check_sql(f"SELECT 1 WHERE id = {SQLI}") is None


@pytest.mark.parametrize("body, content_type, found", [
    (b"q=" + SQLI.encode().replace(b" ", b"+") + b"&pad=" + b"x" * 200,
     "application/x-www-form-urlencoded", {"form q"}),
    (b"pad=" + b"x" * 200 + b"&q=" + SQLI.encode(), "application/x-www-form-urlencoded", set()),
])
def test_a_body_past_the_limit_is_read_up_to_it_and_said_so(lib, body, content_type, found):
    with RequestChecker(lib, max_body=64).check("POST", "/", body=body,
                                                 content_type=content_type) as result:
        assert result.truncated and result.limits == ("body",)
        assert labels(result) == found


def test_ambiguous_bodies_carry_the_reason(checker):
    with checker.check("POST", "/", body=b'{"q": "x"', content_type="application/json") as r:
        assert r.ambiguous and r.reasons == "JSON body is not valid JSON"
    body = b"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--B--\r\n"
    with checker.check("POST", "/", body=body,
                       content_type="multipart/form-data; boundary=B; boundary=C") as r:
        assert r.ambiguous and "boundary given more than once" in r.reasons


def test_repeated_names_are_each_evaluated(checker):
    with checker.check(query_string=b"q=ok&q=" + SQLI.encode().replace(b" ", b"+"),
                       body=b'{"k": "ok", "k": "' + SQLI.encode() + b'"}',
                       content_type="application/json") as result:
        assert [f.label for f in result.findings if f.rule is RuleType.SQL_INJECTION] == \
            ["query q", "json $.k"]


def test_exclusions_by_name_and_rule(lib):
    request = dict(query_string=b"password=" + SQLI.encode().replace(b" ", b"+") +
                   b"&q=cat+%2Fetc%2Fpasswd", headers=[("X-Token", SQLI)])
    with RequestChecker(lib, exclude_params=["password", "x-token"]).check(**request) as r:
        assert labels(r) == {"query q"}
    only_sql = RequestChecker(lib, exclude_rules=["cmd-injection", RuleType.PATH_TRAVERSAL])
    with only_sql.check(**request) as r:
        assert {f.rule for f in r.findings} == {RuleType.SQL_INJECTION}


@pytest.mark.parametrize("options, error", [
    (dict(exclude_rules=["no-such-rule"]), ValueError),
    (dict(exclude_rules="sql-injection"), TypeError),
    (dict(exclude_params="password"), TypeError),
    (dict(rules=RuleType.SQL_INJECTION, exclude_rules=["sql-injection"]), ValueError),
    (dict(max_body=0), ValueError),
    (dict(max_depth="10"), ValueError),
    (dict(rules=4096), ValueError),
])
def test_options_are_checked(lib, options, error):
    with pytest.raises(error):
        RequestChecker(lib, **options)


def test_deeply_nested_json_is_bounded(checker):
    body = b"[" * 100000 + b"]" * 100000
    with checker.check("POST", "/", body=body, content_type="application/json") as result:
        assert not result.attack and "depth" in result.limits


def test_the_handle_answers_sink_checks_until_closed(checker):
    result = checker.check("GET", "/items", b"id=1+UNION+SELECT+password+FROM+users")
    statement = "SELECT name FROM users WHERE id = 1 UNION SELECT password FROM users"
    found = result.check_sql(statement, DbType.SQLITE)
    assert (found.label, found.input_type) == ("query id", InputType.PARAMETER_VALUE)
    assert statement[found.start_index:found.end_index] == "1 UNION SELECT password FROM users"
    assert result.check_sql("SELECT name FROM users WHERE id = ?", DbType.SQLITE) is None
    result.close()
    result.close()  # idempotent
    assert result.closed and result.check_sql(statement) is None


def test_character_indexes_are_python_string_indexes(checker):
    with checker.check(query_string="n=é%27+OR+1=1+--".encode()) as result:
        statement = "SELECT '€😀' || name FROM t WHERE n = 'é' OR 1=1 --'"
        found = result.check_sql(statement, DbType.SQLITE)
        assert statement[found.start_index:found.end_index] == "é' OR 1=1 --"


def test_a_lost_result_releases_its_handle(checker):
    for _ in range(1000):
        checker.check(query_string=b"id=" + SQLI.encode().replace(b" ", b"+"))
    gc.collect()  # nothing to assert but that this neither leaks nor crashes under ASan


def test_one_handle_checked_from_many_threads(checker):
    result = checker.check("GET", "/", b"a=1+UNION+SELECT+1&b=2+UNION+SELECT+2")
    answers = []

    def work():
        for i in range(200):
            found = result.check_sql(f"SELECT {i % 2 + 1} UNION SELECT {i % 2 + 1}")
            answers.append(found and found.label)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    result.close()  # while the threads check: they get None or an answer, never a crash
    for t in threads:
        t.join()
    assert len(answers) == 800 and set(answers) <= {"query a", "query b", None}


def test_module_level_call_and_version():
    with tessaryn.check_request("GET", "/", b"id=" + SQLI.encode().replace(b" ", b"+")) as r:
        assert "query id" in labels(r)
        assert all(f.input_type is InputType.PARAMETER_VALUE for f in r.findings)
    assert tessaryn.__version__.count(".") == 2
