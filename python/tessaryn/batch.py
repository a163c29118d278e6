"""Batch requests and responses, built and read with the code flatc generates from
schema/batch.fbs during the build (package `vorelin_flatbuffers_batch`)."""

import os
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
