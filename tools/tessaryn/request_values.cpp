/*
 * Collects request values into runs of one input type, repairs each to well-formed UTF-8 and
 * evaluates all runs in a single library call. The add functions end in group(), and they keep the
 * inputs, labels and repaired flags of a group at equal length. A finding carries only a group
 * index and an input index, so evaluate_groups relies on that equal length and on the order of the
 * groups to give it back its label and value.
 */
#include "request_values.hpp"

#include <cctype>

#include "batch_generated.h"
#include "utf8.hpp"

namespace cli {
namespace {

namespace fb = vorelin_flatbuffers_batch;

}  // namespace

// Only the last group is looked at, so types A, A, B, A give three groups. The reference points
// into groups_ and is good only until the next group is appended.
Group& Groups::group(uint64_t input_type) {
    // Consecutive values of one type share a group; findings come back in request order.
    if (groups_.empty() || groups_.back().input_type != input_type)
        groups_.push_back(Group{input_type, {}, {}, {}});
    return groups_.back();
}

void Groups::add(uint64_t input_type, std::string_view value, std::string label, bool repaired) {
    utf8::Repaired clean = utf8::repair(value);
    // When the whole source was repaired earlier, its U+FFFD is already well-formed and repair()
    // reports nothing, so the text is searched for it instead.
    const bool flagged =
        repaired || clean.repaired ||
        (source_repaired_ && clean.text.find(utf8::kReplacement) != std::string::npos);
    Group& g = group(input_type);
    g.inputs.push_back(std::move(clean.text));
    g.labels.push_back(utf8::repair(label).text);
    g.repaired.push_back(flagged);
}

void Groups::add_header(std::string_view name, std::string_view value) {
    utf8::Repaired clean_name = utf8::repair(name), clean_value = utf8::repair(value);
    const bool flagged =
        clean_name.repaired || clean_value.repaired ||
        (source_repaired_ &&
         (clean_name.text + clean_value.text).find(utf8::kReplacement) != std::string::npos);
    // Built before the name is moved into the inputs below.
    const std::string label = "header " + clean_name.text;
    Group& g = group(TESSARYN_INPUT_HEADER_VALUE);
    g.inputs.push_back(std::move(clean_name.text));
    g.inputs.push_back(std::move(clean_value.text));
    // Name and value take two places in inputs, so label and flag go in twice to keep the indexes
    // matching.
    g.labels.insert(g.labels.end(), 2, label);
    g.repaired.insert(g.repaired.end(), 2, flagged);
}

void Groups::add_form(std::string_view text, const std::string& where) {
    // Keys and values alternate in type, so two pairs make four groups of one value each.
    for (const auto& [name, value] : http_request::form_pairs(text)) {
        add(TESSARYN_INPUT_PARAMETER_KEY, name, where + " name " + name);
        add(TESSARYN_INPUT_PARAMETER_VALUE, value, where + " " + name);
    }
}

void Groups::add_json(std::string_view body) {
    for (const auto& t : http_request::json_texts(body)) {
        if (t.is_key) {
            add(TESSARYN_INPUT_JSON_KEY, t.text, "json key " + t.path, t.repaired);
        } else {
            add(TESSARYN_INPUT_JSON_VALUE, t.text, "json " + t.path, t.repaired);
        }
    }
}

BatchOutcome evaluate_groups(const std::vector<Group>& groups, bool timing) {
    flatbuffers::FlatBufferBuilder builder(4096);
    std::vector<flatbuffers::Offset<fb::InputGroup>> offsets;
    for (const Group& g : groups) {
        // FlatBuffers does not allow nested building: strings come first, then their vector, then
        // the group table, and the batch last.
        std::vector<flatbuffers::Offset<flatbuffers::String>> strings;
        // Strings with their length, so a value holding NUL goes in whole.
        for (const auto& input : g.inputs)
            strings.push_back(builder.CreateString(input.data(), input.size()));
        offsets.push_back(
            fb::CreateInputGroup(builder, g.input_type, builder.CreateVector(strings)));
    }
    builder.Finish(fb::CreateGroupedInputBatch(builder, TESSARYN_ALL_RULES, 0,
                                               builder.CreateVector(offsets), timing));
    BatchOutcome outcome;
    if (groups.empty()) return outcome;
    int32_t size = 0;
    uint8_t* out = nullptr;
    if (evaluate_grouped_batch(builder.GetBufferPointer(), static_cast<uint32_t>(builder.GetSize()),
                               &size, &out) != 0) {
        throw InputError{last_error()};
    }
    if (out == nullptr) return outcome;
    const auto* response = flatbuffers::GetRoot<fb::GroupedBatchResult>(out);
    if (response->findings() != nullptr) {
        for (const auto* f : *response->findings()) {
            // The "?" label stays when the indexes point outside the groups that were sent.
            Finding finding{"?", "", false,
                            Verdict{f->rule_type(), f->input_type(), f->score(), {}}};
            if (f->matches() != nullptr) {
                for (const auto* id : *f->matches()) finding.verdict.matches.push_back(id->str());
            }
            if (f->group_index() < groups.size() &&
                f->input_index() < groups[f->group_index()].inputs.size()) {
                const Group& g = groups[f->group_index()];
                finding.label = g.labels[f->input_index()];
                finding.value = g.inputs[f->input_index()];
                finding.repaired = g.repaired[f->input_index()];
            }
            outcome.findings.push_back(std::move(finding));
        }
    }
    if (response->timings() != nullptr) {
        for (const auto* t : *response->timings()) {
            // A negative duration adds to neither the total nor the count.
            if (t->duration_ns() < 0) continue;
            // A rule's first entry starts at (0, 0); durations of 200 and 300 ns end as (500, 2).
            auto& [total, count] = outcome.timings[t->rule_type()];
            total += t->duration_ns();
            ++count;
        }
    }
    // The response is read in place from this buffer, so it is freed only after the findings and
    // timings have been copied out.
    free_batch_result(out);
    return outcome;
}

}  // namespace cli
