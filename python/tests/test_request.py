"""The request API: one request as a host has it, one grouped batch, labelled findings."""

import json

import pytest

import tessaryn
from tessaryn import InputType, RequestChecker, RuleType
from tessaryn.request import json_member_path

SQLI = "1' OR '1'='1' --"
UA = ("User-Agent", "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0")


@pytest.fixture(scope="module")
def checker(lib):
    return RequestChecker(lib)


def labels(result, rule=None):
    return {f.label for f in result.findings if rule is None or f.rule is rule}


def test_ordinary_request_has_no_finding(checker):
    result = checker.check("POST", "/api/users", b"page=2&sort=name",
                           [UA, ("Accept", "application/json"), ("Cookie", "session=abc123")],
                           body=json.dumps({"user": {"name": "Ana García", "age": 31}}).encode(),
                           content_type="application/json")
    assert result.findings == [] and not result.repaired and not result.truncated
    assert {v.label for v in result.values} >= {
        "path", "query page", "query name page", "header User-Agent", "cookie session",
        "cookie name session", "json $.user.name", "json key $.user"}


@pytest.mark.parametrize("request_kwargs, label, rule", [
    (dict(query_string="id=" + SQLI.replace(" ", "+")), "query id", RuleType.SQL_INJECTION),
    (dict(query_string=b"q=cat%20%2Fetc%2Fpasswd"), "query q", RuleType.CMD_INJECTION),
    (dict(headers=[("User-Agent", "Mozilla/5.00 (Nikto/2.1.6) (Evasions:None)")]),
     "header User-Agent", RuleType.BOT_BLOCKER),
    (dict(headers=[("Cookie", "theme=dark; pref=" + SQLI)]), "cookie pref",
     RuleType.SQL_INJECTION),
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
    result = checker.check(**request_kwargs)
    assert label in labels(result, rule), result.findings
    assert result.attack


def test_multipart_fields_and_file_names(checker):
    boundary = "----b0undary"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\n"
            f"{SQLI}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"upload\"; "
            f"filename=\"shell.php\"\r\nContent-Type: application/x-php\r\n\r\n"
            f"<?php system($_GET['c']); ?>\r\n--{boundary}--\r\n").encode()
    result = checker.check("POST", "/upload", body=body,
                           content_type=f"multipart/form-data; boundary={boundary}")
    assert "multipart comment" in labels(result, RuleType.SQL_INJECTION)
    assert "multipart file name upload" in labels(result, RuleType.UNSAFE_FILE_UPLOAD)
    assert {"multipart name comment", "multipart name upload"} <= {v.label for v in result.values}
    # the file's content is not a request value
    assert not any("system(" in v.text for v in result.values)


def test_invalid_utf8_is_repaired_and_does_not_hide_the_injection(checker):
    result = checker.check(query_string=b"z=%ff&id=" + SQLI.encode().replace(b" ", b"+"),
                           headers=[("X-Note", b"caf\xe9")])
    assert result.repaired
    z = next(v for v in result.values if v.label == "query z")
    assert z.text == "\ufffd" and z.repaired
    assert next(v for v in result.values if v.label == "header X-Note").text == "caf\ufffd"
    assert "query id" in labels(result, RuleType.SQL_INJECTION)
    assert not next(f for f in result.findings if f.label == "query id").repaired


def test_maximal_subpart_replacement(checker):
    # one U+FFFD per maximal subpart: a cut 3-byte sequence is one, a stray continuation another
    result = checker.check(query_string=b"a=%e2%82A%80")
    assert next(v.text for v in result.values if v.label == "query a") == "\ufffdA\ufffd"


def test_nul_inside_a_value_is_evaluated_whole(checker):
    result = checker.check(query_string=b"id=abc%00" + SQLI.encode().replace(b" ", b"+"))
    value = next(v for v in result.values if v.label == "query id")
    assert value.text == "abc\x00" + SQLI
    assert "query id" in labels(result, RuleType.SQL_INJECTION)


def test_body_over_the_cap_is_evaluated_up_to_the_cap(lib):
    small = RequestChecker(lib, max_body=64)
    early = b"q=" + SQLI.encode().replace(b" ", b"+") + b"&pad=" + b"x" * 200
    result = small.check("POST", "/", body=early, content_type="application/x-www-form-urlencoded")
    assert result.truncated and "form q" in labels(result)
    late = b"pad=" + b"x" * 200 + b"&q=" + SQLI.encode()
    result = small.check("POST", "/", body=late, content_type="application/x-www-form-urlencoded")
    assert result.truncated and result.findings == []
    # a multi-byte character cut by the cap is not reported as damage
    cut = RequestChecker(lib, max_body=5).check("POST", "/", body="q=aé".encode() + b"x",
                                                  content_type="text/plain")
    assert cut.truncated and not cut.repaired


def test_json_cut_by_the_cap_still_shows_its_complete_strings(lib):
    body = json.dumps({"q": SQLI, "pad": "x" * 500}).encode()
    result = RequestChecker(lib, max_body=100).check("POST", "/", body=body,
                                                     content_type="application/json")
    assert result.truncated and "body" in labels(result, RuleType.SQL_INJECTION)


def test_repeated_names_keep_separate_entries(checker):
    result = checker.check(query_string=b"q=ok&q=" + SQLI.encode().replace(b" ", b"+"),
                           body=b'{"k": "ok", "k": "' + SQLI.encode() + b'"}',
                           content_type="application/json")
    assert [v.text for v in result.values if v.label == "query q"] == ["ok", SQLI]
    assert [v.text for v in result.values if v.label == "json $.k"] == ["ok", SQLI]
    assert labels(result, RuleType.SQL_INJECTION) == {"query q", "json $.k"}


@pytest.mark.parametrize("parent, key, path", [
    ("$", "a", "$.a"), ("$", "a.b", '$["a.b"]'), ("$.a", 0, "$.a[0]"), ("$", "_x9", "$._x9"),
    ("$", "9x", '$["9x"]'), ("$", 'q"\\', '$["q\\"\\\\"]'), ("$", "", '$[""]'),
    ("$", "é", '$["é"]'),
])
def test_json_paths(parent, key, path):
    assert json_member_path(parent, key) == path


def test_exclusions_by_name_and_rule(lib):
    request = dict(query_string=b"password=" + SQLI.encode().replace(b" ", b"+") +
                   b"&q=cat+%2Fetc%2Fpasswd")
    assert labels(RequestChecker(lib, exclude_params=["password"]).check(**request)) == {"query q"}
    only_sql = RequestChecker(lib, exclude_rules=["cmd-injection", RuleType.PATH_TRAVERSAL])
    assert {f.rule for f in only_sql.check(**request).findings} == {RuleType.SQL_INJECTION}
    with pytest.raises(ValueError):
        RequestChecker(lib, exclude_rules=["no-such-rule"])


def test_deeply_nested_json_does_not_fail(checker):
    body = b"[" * 100000 + b"]" * 100000
    result = checker.check("POST", "/", body=body, content_type="application/json")
    assert not result.attack


def test_module_level_call_and_version():
    result = tessaryn.check_request("GET", "/", b"id=" + SQLI.encode().replace(b" ", b"+"))
    assert "query id" in labels(result)
    assert tessaryn.__version__.count(".") == 2
    assert all(f.input_type is InputType.PARAMETER_VALUE for f in result.findings)
