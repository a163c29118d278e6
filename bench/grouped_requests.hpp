// The 20 recorded requests of bench/corpora/grouped_requests.tsv as batch requests: one grouped
// batch per request, or the same values as one flat batch.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "batch_generated.h"
#include "corpus.hpp"

namespace bench_requests {

namespace fbs = vorelin_flatbuffers_batch;
using Message = std::vector<std::uint8_t>;

// A run of inputs that share one type. load_requests fills these in file order, and both message
// builders read the same groups, so a grouped and a flat message can be compared on equal values.
// For type 4, flat_message reads inputs as alternating name and value.
struct Group {
    std::uint64_t type = 0;
    std::vector<std::string> inputs;
};

// grouped_requests.tsv: request number, input type, text; consecutive lines of one type form a
// group.
inline std::vector<std::vector<Group>> load_requests() {
    std::map<int, std::vector<Group>> requests;
    for (const std::string& line : bench_corpus::own("grouped_requests.tsv")) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        // Lines with fewer than two tabs are skipped. Without a first tab, tab1 + 1 wraps to 0, so
        // the second search is still valid.
        if (tab1 == std::string::npos || tab2 == std::string::npos) continue;
        auto& groups = requests[std::stoi(line.substr(0, tab1))];
        const std::uint64_t type = std::stoull(line.substr(tab1 + 1, tab2 - tab1 - 1));
        // Only the last group is compared, which keeps the order: types 9, 9, 4, 9 give three
        // groups, not two.
        if (groups.empty() || groups.back().type != type) groups.push_back({type, {}});
        groups.back().inputs.push_back(line.substr(tab2 + 1));
    }
    std::vector<std::vector<Group>> out;
    // The map yields requests by ascending number, whatever their order in the file.
    for (auto& [n, groups] : requests) out.push_back(std::move(groups));
    return out;
}

inline Message grouped_message(const std::vector<Group>& groups, std::uint64_t rules, bool timing) {
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<fbs::InputGroup>> offsets;
    for (const Group& g : groups) {
        // FlatBuffers forbids nested building, so each group's strings and vector are complete
        // before its table starts.
        offsets.push_back(fbs::CreateInputGroup(b, g.type, b.CreateVectorOfStrings(g.inputs)));
    }
    b.Finish(fbs::CreateGroupedInputBatch(b, rules, 0, b.CreateVector(offsets), timing));
    // Copies the bytes out, because the builder frees its buffer on return.
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// The same values as one flat batch (header names as keys of their values).
inline Message flat_message(const std::vector<Group>& groups, std::uint64_t rules) {
    std::vector<std::string> values, keys;
    std::vector<std::uint64_t> types;
    for (const Group& g : groups) {
        const bool pairs = g.type == 4;
        for (std::size_t k = 0; k < g.inputs.size(); k += pairs ? 2 : 1) {
            // With inputs a, b, c, the pair a, b is kept and the unpaired c is left out.
            if (pairs && k + 1 >= g.inputs.size()) break;
            // An empty key for other types keeps keys, values and types the same length, matched
            // by index.
            keys.push_back(pairs ? g.inputs[k] : std::string());
            values.push_back(g.inputs[pairs ? k + 1 : k]);
            types.push_back(g.type);
        }
    }
    flatbuffers::FlatBufferBuilder b;
    const auto v = b.CreateVectorOfStrings(values);
    const auto k = b.CreateVectorOfStrings(keys);
    const auto t = b.CreateVector(types);
    b.Finish(fbs::CreateInputBatch(b, v, k, t, rules, 0));
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

}  // namespace bench_requests
