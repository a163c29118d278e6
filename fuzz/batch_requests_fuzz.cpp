// Both batch exports on well-formed requests built from the fuzz bytes: raw bytes rarely get past
// verification, so this target drives the evaluation behind it (groups, header pairs, keys, input
// types in and out of range, masks, worth-watching, timings). Every response must verify and
// point only at inputs that exist.
#include <flatbuffers/flatbuffers.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "batch_generated.h"
#include "fuzz_support.hpp"

namespace {

namespace fbs = vorelin_flatbuffers_batch;
using fuzz_support::check;
using StringsOffset =
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>>;

// Mostly valid UTF-8 (invalid text only tests the verifier, which the raw-bytes target covers).
std::string text(FuzzedDataProvider& fdp) {
    const std::string bytes = fdp.ConsumeRandomLengthString(256);
    // One draw in sixteen hands the bytes over as they are, so they may be invalid UTF-8; the
    // others are cut to their longest valid prefix.
    if (fdp.ConsumeIntegralInRange(0, 15) == 0) return bytes;
    return std::string(
        fuzz_support::utf8_prefix(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Each string is finished before the vector is started, because FlatBuffers cannot build one
// object inside another. A count of 0 gives an empty vector, not a missing field.
StringsOffset texts(flatbuffers::FlatBufferBuilder& b, FuzzedDataProvider& fdp, size_t count,
                    std::vector<std::string>* kept = nullptr) {
    std::vector<flatbuffers::Offset<flatbuffers::String>> offsets;
    for (size_t i = 0; i < count; ++i) {
        const std::string t = text(fdp);
        if (kept != nullptr) kept->push_back(t);
        offsets.push_back(b.CreateString(t));
    }
    return b.CreateVector(offsets);
}

// Out of range now and then: 0 and 15 for types, 0 and 1024 and more for masks.
uint64_t input_type(FuzzedDataProvider& fdp) {
    return fdp.ConsumeIntegralInRange<uint64_t>(0, 15);
}
uint64_t rules(FuzzedDataProvider& fdp) {
    return fdp.ConsumeIntegralInRange<uint64_t>(0, 1100);
}

// True when rule_type is exactly one bit and the mask selects it: 4 & 3 is 0, so 4 passes if the
// mask holds it, while 6 & 5 is 4, so 6 fails.
bool single_rule_of(uint64_t rule_type, uint64_t mask) {
    return rule_type != 0 && (rule_type & (rule_type - 1)) == 0 && (mask & rule_type) != 0;
}

void flat(FuzzedDataProvider& fdp) {
    flatbuffers::FlatBufferBuilder b;
    const size_t count = fdp.ConsumeIntegralInRange<size_t>(0, 12);
    const StringsOffset values = texts(b, fdp, count);
    // Keys and types may be missing or shorter than the values.
    StringsOffset keys;
    // Without this draw the offset stays null and the field is left out of the request; a short
    // list for 5 values has 2 keys.
    if (fdp.ConsumeBool()) keys = texts(b, fdp, fdp.ConsumeBool() ? count : count / 2);
    std::vector<uint64_t> types;
    // One draw in nine halves the list, so 5 values get 2 types. The vector is written even when
    // it is empty.
    const size_t type_count = fdp.ConsumeIntegralInRange<size_t>(0, 8) == 0 ? count / 2 : count;
    for (size_t i = 0; i < type_count; ++i) types.push_back(input_type(fdp));
    const uint64_t mask = rules(fdp);
    const uint64_t options = fdp.ConsumeIntegral<uint8_t>();
    b.Finish(fbs::CreateInputBatch(b, values, keys, b.CreateVector(types), mask, options));

    int32_t out_size = 0;
    uint8_t* out = nullptr;
    if (evaluate_input_batch(b.GetBufferPointer(), b.GetSize(), &out_size, &out) == 0) {
        // Success may come without a buffer, but then the size must be 0 too, and a buffer must
        // have a size.
        check((out == nullptr) == (out_size == 0));
        if (out != nullptr) {
            flatbuffers::Verifier verifier(out, static_cast<size_t>(out_size));
            check(verifier.VerifyBuffer<fbs::BatchResult>(nullptr));
            const auto* result = flatbuffers::GetRoot<fbs::BatchResult>(out);
            // A flat response exists only to carry findings, so a buffer with none fails.
            check(result->findings() != nullptr && result->findings()->size() > 0);
            for (const fbs::Finding* f : *result->findings()) {
                check(f->input_index() < count);
                check(f->input_type() == types[f->input_index()]);
                // The mask is the one sent, so a finding for a rule that was not selected fails
                // here.
                check(single_rule_of(f->rule_type(), mask));
                check(f->matches() != nullptr);
            }
        }
        // Also reached with a null out, after a success that had nothing to return.
        free_batch_result(out);
    }
    fuzz_support::drain_last_error();
}

void grouped(FuzzedDataProvider& fdp) {
    flatbuffers::FlatBufferBuilder b;
    const size_t group_count = fdp.ConsumeIntegralInRange<size_t>(0, 6);
    std::vector<flatbuffers::Offset<fbs::InputGroup>> groups;
    std::vector<std::pair<uint64_t, size_t>> shapes;  // type and number of strings per group
    for (size_t g = 0; g < group_count; ++g) {
        // One draw in eight takes a type from 0 to 15. The others split evenly between 4, whose
        // strings are read as pairs, and a type from 1 to 14.
        const uint64_t type = fdp.ConsumeIntegralInRange(0, 7) == 0
                                  ? input_type(fdp)
                                  : (fdp.ConsumeBool() ? 4 : fdp.ConsumeIntegralInRange(1, 14));
        const size_t count = fdp.ConsumeIntegralInRange<size_t>(0, 8);
        const StringsOffset inputs = texts(b, fdp, count);
        // Recorded in step with groups, so a finding's group_index finds the type and count that
        // were sent.
        shapes.emplace_back(type, count);
        groups.push_back(fbs::CreateInputGroup(b, type, inputs));
    }
    const uint64_t mask = rules(fdp);
    const uint64_t options = fdp.ConsumeIntegral<uint8_t>();
    const bool timing = fdp.ConsumeBool();
    b.Finish(fbs::CreateGroupedInputBatch(b, mask, options, b.CreateVector(groups), timing));

    int32_t out_size = 0;
    uint8_t* out = nullptr;
    if (evaluate_grouped_batch(b.GetBufferPointer(), b.GetSize(), &out_size, &out) == 0) {
        check((out == nullptr) == (out_size == 0));
        if (out != nullptr) {
            flatbuffers::Verifier verifier(out, static_cast<size_t>(out_size));
            check(verifier.VerifyBuffer<fbs::GroupedBatchResult>(nullptr));
            const auto* result = flatbuffers::GetRoot<fbs::GroupedBatchResult>(out);
            // Within a returned buffer, timings are present exactly when the request asked for
            // them.
            check((result->timings() != nullptr) == timing);
            // Unlike in the flat response, findings may be missing here, as the buffer can hold
            // timings alone.
            if (result->findings() != nullptr) {
                for (const fbs::GroupedFinding* f : *result->findings()) {
                    check(f->group_index() < shapes.size());
                    // Relies on the bounds check just above, which aborts before a bad index is
                    // used.
                    const auto [type, count] = shapes[f->group_index()];
                    check(f->input_type() == type);
                    check(f->input_index() < count);
                    // Pairs sit at 0 and 1, 2 and 3, so a finding must point at the second string
                    // of its pair, the odd index.
                    if (type == 4) check(f->input_index() % 2 == 1);
                    check(single_rule_of(f->rule_type(), mask));
                }
            }
            if (timing) {
                // One entry per evaluated input and selected rule.
                size_t inputs = 0;
                // A type 4 group of 5 strings counts as 2 inputs, its unpaired last string left
                // out; other groups count each string.
                for (const auto& [type, count] : shapes) inputs += type == 4 ? count / 2 : count;
                // The number of set bits is the number of selected rules: 3 inputs under mask 5
                // need 6 entries.
                check(result->timings()->size() ==
                      inputs * static_cast<size_t>(__builtin_popcountll(mask)));
            }
        }
        free_batch_result(out);
    }
    fuzz_support::drain_last_error();
}

}  // namespace

// The first draw picks the request shape, and the same provider then supplies its contents, so one
// input reproduces the whole run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    if (fdp.ConsumeBool()) {
        flat(fdp);
    } else {
        grouped(fdp);
    }
    return 0;
}
