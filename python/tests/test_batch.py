"""Batch messages built and read with the generated code, round-tripped through the library."""

import threading

import pytest

from tessaryn import ALL_RULES, InputType, RuleType, TessarynError, batch


def test_flat_batch_round_trip(lib):
    request = batch.build_input_batch(
        ["hello", "cat /etc/passwd", "Mozilla/5.00 (Nikto/2.1.6) (Evasions:None)"],
        [InputType.PARAMETER_VALUE, InputType.PARAMETER_VALUE, InputType.HEADER_VALUE],
        ALL_RULES, keys=["", "", "user-agent"])
    findings = batch.read_batch_result(lib.evaluate_input_batch_raw(request))
    assert {(f.input_index, f.rule) for f in findings} >= {
        (1, RuleType.CMD_INJECTION), (2, RuleType.BOT_BLOCKER)}
    assert all(f.input_index != 0 for f in findings)


def test_grouped_batch_round_trip_with_timings(lib):
    request = batch.build_grouped_batch(
        [(InputType.PARAMETER_VALUE, ["ok", "1' OR '1'='1' --"]),
         (InputType.HEADER_VALUE, ["User-Agent", "Mozilla/5.00 (Nikto/2.1.6) (Evasions:None)", "Accept", "*/*"])],
        ALL_RULES, timing=True)
    result = batch.read_grouped_result(lib.evaluate_grouped_batch_raw(request))
    assert any(f.group_index == 0 and f.input_index == 1 and f.rule is RuleType.SQL_INJECTION
               for f in result.findings)
    assert any(f.group_index == 1 and f.input_index == 1 and f.rule is RuleType.BOT_BLOCKER
               for f in result.findings)
    assert result.timings and all(t.duration_ns >= -1 for t in result.timings)


def test_nothing_found_gives_no_response(lib):
    request = batch.build_input_batch(["hello"], [InputType.PARAMETER_VALUE], ALL_RULES)
    assert lib.evaluate_input_batch_raw(request) is None


@pytest.mark.parametrize("raw", [b"", b"abc", b"\xff" * 64])
def test_malformed_requests_raise(lib, raw):
    with pytest.raises(TessarynError):
        lib.evaluate_grouped_batch_raw(raw)


def test_threads_agree_with_a_single_thread(lib):
    values = ["hello", "cat /etc/passwd", "<script>alert(1)</script>", "../../etc/passwd",
              "1' OR '1'='1' --", "{\"$where\": \"1\"}"]
    expected = {v: lib.evaluate_input(v) for v in values}
    errors = []

    def worker():
        try:
            for _ in range(50):
                for v in values:
                    assert lib.evaluate_input(v) == expected[v]
                request = batch.build_input_batch(values, [9] * len(values), ALL_RULES)
                assert batch.read_batch_result(lib.evaluate_input_batch_raw(request))
        except Exception as e:  # noqa: BLE001 - reported to the main thread
            errors.append(e)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


def test_request_path_encoder_matches_the_generated_builder(lib):
    from vorelin_flatbuffers_batch.GroupedInputBatch import GroupedInputBatch

    groups = [(InputType.URI_PATH, [b"/a/../../etc/passwd"]),
              (InputType.HEADER_VALUE, [b"User-Agent",
                                        b"Mozilla/5.00 (Nikto/2.1.6) (Evasions:None)",
                                        b"X-Empty", b""]),
              (InputType.PARAMETER_VALUE, [b"", b"a", b"ab", b"abc", b"nul\x00' OR '1'='1' --",
                                           "é".encode() * 300])]
    for prefer in (False, True):
        fast = batch.encode_grouped_batch(groups, ALL_RULES, prefer)
        slow = batch.build_grouped_batch(groups, ALL_RULES, prefer)
        root = GroupedInputBatch.GetRootAs(fast, 0)
        assert (root.Rules(), root.EvalOptions(), root.Timing()) == (1023, int(prefer), False)
        assert [[root.InputGroups(g).Inputs(k) for k in range(root.InputGroups(g).InputsLength())]
                for g in range(root.InputGroupsLength())] == [values for _, values in groups]
        found = batch.read_grouped_result(lib.evaluate_grouped_batch_raw(fast)).findings
        assert found == batch.read_grouped_result(lib.evaluate_grouped_batch_raw(slow)).findings
        assert {(f.group_index, f.input_index) for f in found} >= {(1, 1), (2, 4)}
    assert lib.evaluate_grouped_batch_raw(batch.encode_grouped_batch([], ALL_RULES)) is None
