"""Batch requests and responses, built and read with the code flatc generates from
schema/batch.fbs during the build (package `vorelin_flatbuffers_batch`)."""

import os
import struct
import sys
from pathlib import Path
from typing import List, Optional, Sequence, Tuple, Union

import flatbuffers

from .types import BatchFinding, GroupedBatchResult, GroupedFinding, InputType, RuleTiming, RuleType

ENV_GENERATED = "TESSARYN_PY_GENERATED"


def _generated_package():
    """Imports the generated package from $TESSARYN_PY_GENERATED or the repository's build tree."""
    try:
        import vorelin_flatbuffers_batch  # noqa: F401
    except ImportError:
        candidates = [os.environ.get(ENV_GENERATED)] if os.environ.get(ENV_GENERATED) else []
        root = Path(__file__).resolve().parents[2]
        candidates += [str(root / "build" / p / "python_generated")
                       for p in ("default", "release", "asan")]
        for candidate in candidates:
            if candidate and (Path(candidate) / "vorelin_flatbuffers_batch").is_dir():
                sys.path.insert(0, candidate)
                break
        else:
            raise ImportError("generated batch code not found; build the project or set "
                              f"{ENV_GENERATED}")
    from vorelin_flatbuffers_batch import (GroupedBatchResult as _GroupedBatchResult,
                                           GroupedInputBatch, InputBatch, InputGroup,
                                           BatchResult)
    return InputBatch, BatchResult, GroupedInputBatch, InputGroup, _GroupedBatchResult


def _strings(builder, values: Sequence[Union[str, bytes]]):
    offsets = [builder.CreateString(v) for v in values]
    builder.StartVector(4, len(offsets), 4)
    for offset in reversed(offsets):
        builder.PrependUOffsetTRelative(offset)
    return builder.EndVector()


def _ulongs(builder, values: Sequence[int]):
    builder.StartVector(8, len(values), 8)
    for v in reversed(values):
        builder.PrependUint64(int(v))
    return builder.EndVector()


def build_input_batch(values: Sequence[Union[str, bytes]], input_types: Sequence[int],
                      rules: int, keys: Optional[Sequence[Union[str, bytes]]] = None,
                      prefer_worth_watching: bool = False) -> bytes:
    """An InputBatch message: values with their input types (and header names as keys)."""
    InputBatch = _generated_package()[0]
    builder = flatbuffers.Builder(1024)
    values_vec = _strings(builder, values)
    keys_vec = _strings(builder, keys) if keys is not None else None
    types_vec = _ulongs(builder, input_types)
    InputBatch.Start(builder)
    InputBatch.AddInputValues(builder, values_vec)
    if keys_vec is not None:
        InputBatch.AddInputKeys(builder, keys_vec)
    InputBatch.AddInputTypes(builder, types_vec)
    InputBatch.AddRules(builder, int(rules))
    InputBatch.AddEvalOptions(builder, 1 if prefer_worth_watching else 0)
    builder.Finish(InputBatch.End(builder))
    return bytes(builder.Output())


def read_batch_result(message: Optional[bytes]) -> List[BatchFinding]:
    if not message:
        return []
    BatchResult = _generated_package()[1]
    root = BatchResult.BatchResult.GetRootAs(message, 0)
    findings = []
    for i in range(root.FindingsLength()):
        f = root.Findings(i)
        findings.append(BatchFinding(f.InputIndex(), RuleType(f.RuleType()),
                                     InputType(f.InputType()), f.Score(),
                                     [f.Matches(j).decode() for j in range(f.MatchesLength())]))
    return findings


def build_grouped_batch(groups: Sequence[Tuple[int, Sequence[Union[str, bytes]]]], rules: int,
                        prefer_worth_watching: bool = False, timing: bool = False) -> bytes:
    """A GroupedInputBatch message; a HeaderValue group holds name, value, name, value, ..."""
    _, _, GroupedInputBatch, InputGroup, _ = _generated_package()
    builder = flatbuffers.Builder(1024)
    group_offsets = []
    for input_type, inputs in groups:
        inputs_vec = _strings(builder, inputs)
        InputGroup.Start(builder)
        InputGroup.AddInputType(builder, int(input_type))
        InputGroup.AddInputs(builder, inputs_vec)
        group_offsets.append(InputGroup.End(builder))
    builder.StartVector(4, len(group_offsets), 4)
    for offset in reversed(group_offsets):
        builder.PrependUOffsetTRelative(offset)
    groups_vec = builder.EndVector()
    GroupedInputBatch.Start(builder)
    GroupedInputBatch.AddRules(builder, int(rules))
    GroupedInputBatch.AddEvalOptions(builder, 1 if prefer_worth_watching else 0)
    GroupedInputBatch.AddInputGroups(builder, groups_vec)
    GroupedInputBatch.AddTiming(builder, timing)
    builder.Finish(GroupedInputBatch.End(builder))
    return bytes(builder.Output())


_ZEROS = tuple(b"\0" * (1 + pad) for pad in range(4))  # a string's NUL and its padding
_GROUP_VTABLE = struct.pack("<HHHH", 8, 16, 8, 4)  # InputGroup: input_type at 8, inputs at 4


def encode_grouped_batch(groups: Sequence[Tuple[int, Sequence[bytes]]], rules: int,
                         prefer_worth_watching: bool = False) -> bytes:
    """The same GroupedInputBatch message as build_grouped_batch (without timing), written in
    one pass for the request path: the generic builder costs several microseconds per string,
    which for a JSON body of a few hundred values would cost more than the evaluation itself.

    Layout (little-endian, every reference pointing forward as FlatBuffers requires, 64-bit
    fields 8-aligned): root offset; root vtable; root table (input_groups, rules,
    eval_options); the vector of groups; per group its vtable, its table (inputs, input_type),
    the vector of its strings and the strings (length, bytes, NUL, padding to 4)."""
    parts = [struct.pack("<IHHHHHxxiIQQ", 16, 10, 24, 8, 16, 4, 12, 20, int(rules),
                         1 if prefer_worth_watching else 0)]
    pos = 40
    count = len(groups)
    vector_at = pos
    pos += 4 + 4 * count
    group_parts, group_offsets = [], []
    for index, (input_type, values) in enumerate(groups):
        pad = -pos % 8
        if pad:
            group_parts.append(b"\0" * pad)
            pos += pad
        table = pos + 8
        group_offsets.append(table - (vector_at + 4 + 4 * index))
        n = len(values)
        strings_vector = table + 16
        at = strings_vector + 4 + 4 * n
        entries, strings = [], []
        entry = strings_vector + 4
        for data in values:
            entries.append(at - entry)
            entry += 4
            size = len(data)
            pad = -(size + 1) % 4
            strings.append(struct.pack("<I", size))
            strings.append(data)
            strings.append(_ZEROS[pad])
            at += 4 + size + 1 + pad
        group_parts.append(_GROUP_VTABLE)
        group_parts.append(struct.pack("<iIQI", 8, strings_vector - (table + 4), int(input_type),
                                       n))
        group_parts.append(struct.pack(f"<{n}I", *entries))
        group_parts.extend(strings)
        pos = at
    parts.append(struct.pack(f"<{count + 1}I", count, *group_offsets))
    parts.extend(group_parts)
    return b"".join(parts)


def read_grouped_result(message: Optional[bytes]) -> GroupedBatchResult:
    if not message:
        return GroupedBatchResult([], [])
    GroupedBatchResultTable = _generated_package()[4]
    root = GroupedBatchResultTable.GroupedBatchResult.GetRootAs(message, 0)
    findings = []
    for i in range(root.FindingsLength()):
        f = root.Findings(i)
        findings.append(GroupedFinding(f.GroupIndex(), f.InputIndex(), RuleType(f.RuleType()),
                                       InputType(f.InputType()), f.Score(),
                                       [f.Matches(j).decode() for j in range(f.MatchesLength())]))
    timings = [RuleTiming(RuleType(root.Timings(i).RuleType()), root.Timings(i).DurationNs())
               for i in range(root.TimingsLength())]
    return GroupedBatchResult(findings, timings)
