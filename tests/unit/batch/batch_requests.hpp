// Batch requests built with the generated builders and responses read with the generated
// readers, as a host does; plus a byte-level writer for messages no builder would produce.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "batch_generated.h"

namespace batch_test {

namespace fbs = vorelin_flatbuffers_batch;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// Strings are written first and the vector of their offsets afterwards, as FlatBuffers does not
// allow one object to be built inside another. Passing the length keeps embedded zero bytes.
inline flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> strings(
    flatbuffers::FlatBufferBuilder& b, const Strings& texts) {
    std::vector<flatbuffers::Offset<flatbuffers::String>> offsets;
    for (const auto& t : texts) offsets.push_back(b.CreateString(t.data(), t.size()));
    return b.CreateVector(offsets);
}

// Copies the message out, because the builder's memory goes away with the builder. Finish must
// have been called on it before.
inline Bytes finish(flatbuffers::FlatBufferBuilder& b) {
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// ---- InputBatch ----

struct FlatRequest {
    // nullopt leaves the field out of the message, while an empty list writes a vector with no
    // elements; tests use both to separate a missing field from an empty one.
    std::optional<Strings> values = Strings{};
    std::optional<Strings> keys;
    std::optional<std::vector<std::uint64_t>> types = std::vector<std::uint64_t>{};
    std::uint64_t rules = 0;
    std::uint64_t eval_options = 0;
};

inline Bytes build(const FlatRequest& r) {
    flatbuffers::FlatBufferBuilder b;
    // A default Offset is null and the generated create function skips it, so an unset optional
    // becomes an absent field.
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> values, keys;
    flatbuffers::Offset<flatbuffers::Vector<std::uint64_t>> types;
    if (r.values) values = strings(b, *r.values);
    if (r.keys) keys = strings(b, *r.keys);
    if (r.types) types = b.CreateVector(*r.types);
    b.Finish(fbs::CreateInputBatch(b, values, keys, types, r.rules, r.eval_options));
    return finish(b);
}

// Tests fill this by position, so the field order matters; it differs from that of GroupedFinding.
struct FlatFinding {
    Strings matches;
    std::uint64_t rule_type = 0;
    std::uint64_t input_type = 0;
    std::uint32_t input_index = 0;
    double score = 0.0;

    // Scores are compared exactly, which works for whole values such as 90.0 and 10.0.
    bool operator==(const FlatFinding&) const = default;
};

inline Strings read_strings(
    const flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>* v) {
    Strings out;
    // An absent vector and an empty one both read as an empty list; a test that needs the
    // difference has to look at the table itself.
    if (v != nullptr) {
        for (const auto* s : *v) out.push_back(s->str());
    }
    return out;
}

// The findings of a BatchResult, after checking the message with the standard verifier.
inline std::vector<FlatFinding> read_flat(const std::uint8_t* data, std::size_t size) {
    flatbuffers::Verifier verifier(data, size);
    // A broken message comes back as one marker finding instead of an empty list, so a test
    // expecting no findings fails as well. The nullptr means that no file identifier is checked.
    if (!verifier.VerifyBuffer<fbs::BatchResult>(nullptr)) return {{{"<invalid response>"}}};
    std::vector<FlatFinding> out;
    const auto* result = flatbuffers::GetRoot<fbs::BatchResult>(data);
    if (result->findings() == nullptr) return out;
    for (const auto* f : *result->findings()) {
        out.push_back({read_strings(f->matches()), f->rule_type(), f->input_type(),
                       f->input_index(), f->score()});
    }
    return out;
}

// ---- GroupedInputBatch ----

struct Group {
    // Both members are optional so that a test can leave out either field of a single group.
    std::optional<std::uint64_t> type;
    std::optional<Strings> inputs;
};

struct GroupedRequest {
    std::uint64_t rules = 0;
    std::uint64_t eval_options = 0;
    std::optional<std::vector<Group>> groups;
    bool timing = false;
};

inline Bytes build(const GroupedRequest& r) {
    flatbuffers::FlatBufferBuilder b;
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fbs::InputGroup>>> groups;
    if (r.groups) {
        std::vector<flatbuffers::Offset<fbs::InputGroup>> offsets;
        for (const auto& g : *r.groups) {
            // The input vector has to be finished before the table builder below starts, since the
            // two may not be nested.
            flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> in;
            if (g.inputs) in = strings(b, *g.inputs);
            fbs::InputGroupBuilder gb(b);
            if (g.type) gb.add_input_type(*g.type);
            if (g.inputs) gb.add_inputs(in);
            offsets.push_back(gb.Finish());
        }
        // The list of groups can be written now that each table it points to is complete.
        groups = b.CreateVector(offsets);
    }
    b.Finish(fbs::CreateGroupedInputBatch(b, r.rules, r.eval_options, groups, r.timing));
    return finish(b);
}

struct GroupedFinding {
    std::uint64_t input_type = 0;
    std::uint64_t rule_type = 0;
    std::uint32_t group_index = 0;
    std::uint32_t input_index = 0;
    Strings matches;
    double score = 0.0;

    bool operator==(const GroupedFinding&) const = default;
};

// {"A", "B"} prints as [A,B] and an empty list as []. It must stay above the PrintTo functions,
// since argument-dependent lookup does not find it for a type from std.
inline std::ostream& operator<<(std::ostream& os, const Strings& ids) {
    os << "[";
    for (std::size_t i = 0; i < ids.size(); ++i) os << (i ? "," : "") << ids[i];
    return os << "]";
}

// GoogleTest finds this by argument-dependent lookup and prints readable fields when a comparison
// fails, so it belongs in the namespace of FlatFinding.
inline void PrintTo(const FlatFinding& f, std::ostream* os) {
    *os << "{" << f.matches << " rule " << f.rule_type << " type " << f.input_type << " index "
        << f.input_index << " score " << f.score << "}";
}

inline void PrintTo(const GroupedFinding& f, std::ostream* os) {
    *os << "{" << f.matches << " rule " << f.rule_type << " type " << f.input_type << " group "
        << f.group_index << " index " << f.input_index << " score " << f.score << "}";
}

struct Timing {
    std::uint64_t rule_type = 0;
    std::int64_t duration_ns = 0;
};

// Presence is kept apart from content: has_timings with an empty timings list means the field was
// sent without entries.
struct GroupedResult {
    bool valid = false;
    bool has_findings = false;  // the findings field is present
    bool has_timings = false;   // the timings field is present
    std::vector<GroupedFinding> findings;
    std::vector<Timing> timings;
};

inline GroupedResult read_grouped(const std::uint8_t* data, std::size_t size) {
    GroupedResult out;
    flatbuffers::Verifier verifier(data, size);
    // Returns with valid still false, before anything is read through pointers in the message.
    if (!verifier.VerifyBuffer<fbs::GroupedBatchResult>(nullptr)) return out;
    out.valid = true;
    const auto* result = flatbuffers::GetRoot<fbs::GroupedBatchResult>(data);
    out.has_findings = result->findings() != nullptr;
    out.has_timings = result->timings() != nullptr;
    // The flag guards the loop, as dereferencing an absent vector would be a null access.
    if (out.has_findings) {
        for (const auto* f : *result->findings()) {
            out.findings.push_back({f->input_type(), f->rule_type(), f->group_index(),
                                    f->input_index(), read_strings(f->matches()), f->score()});
        }
    }
    if (out.has_timings) {
        for (const auto* t : *result->timings())
            out.timings.push_back({t->rule_type(), t->duration_ns()});
    }
    return out;
}

// ---- byte-level messages ----

// Writes little-endian scalars at fixed positions, growing the buffer as needed.
class RawMessage {
public:
    // Each setter returns the message itself, so writes can be chained.
    RawMessage& u16(std::size_t pos, std::uint16_t v) { return put(pos, &v, sizeof v); }
    RawMessage& u32(std::size_t pos, std::uint32_t v) { return put(pos, &v, sizeof v); }
    RawMessage& i32(std::size_t pos, std::int32_t v) { return put(pos, &v, sizeof v); }
    RawMessage& u64(std::size_t pos, std::uint64_t v) { return put(pos, &v, sizeof v); }
    // Cuts the message short or extends it with zero bytes; a later write beyond the end makes it
    // grow again.
    RawMessage& size(std::size_t n) {
        bytes_.resize(n);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    RawMessage& put(std::size_t pos, const void* v, std::size_t n) {
        // The gap is filled with zeros: u32(6, v) on an empty message gives 10 bytes, the first
        // six of them 0. Writes inside the current size overwrite in place.
        if (bytes_.size() < pos + n) bytes_.resize(pos + n);
        // Copying bytes lets pos be any offset, aligned or not.
        std::memcpy(bytes_.data() + pos, v, n);
        return *this;
    }
    Bytes bytes_;
};

// Position of the first occurrence of `marker` in a message (the bytes of a string).
inline std::size_t find(const Bytes& bytes, const std::string& marker) {
    // Without a match this yields bytes.size(), one past the last valid position, so a caller has
    // to be sure the marker is there. An empty marker gives 0.
    const auto it = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    return static_cast<std::size_t>(it - bytes.begin());
}

}  // namespace batch_test
