// The values an agent takes from a request, each labelled with where it came from, and their
// evaluation as one grouped batch.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "http_request.hpp"

namespace cli {

// One group of the batch: values of one input type, each with its label and whether it had to be
// repaired. A HeaderValue group holds name/value pairs, labelled at both positions.
struct Group {
    uint64_t input_type = 0;
    std::vector<std::string> inputs;
    std::vector<std::string> labels;
    std::vector<bool> repaired;
};

// Collects values into groups, repairing each before it goes into the batch.
class Groups {
public:
    explicit Groups(bool source_repaired = false) : source_repaired_(source_repaired) {}

    void add(uint64_t input_type, std::string_view value, std::string label, bool repaired = false);
    void add_header(std::string_view name, std::string_view value);
    // Names and values of a query string or URL-encoded body, labelled "<where> name <n>" and
    // "<where> <n>".
    void add_form(std::string_view text, const std::string& where);
    // Keys and string values of a JSON body; fails with http_request::ParseError when it is not
    // JSON.
    void add_json(std::string_view body);

    const std::vector<Group>& groups() const { return groups_; }

private:
    Group& group(uint64_t input_type);
    bool source_repaired_;
    std::vector<Group> groups_;
};

struct BatchOutcome {
    std::vector<Finding> findings;
    std::map<uint64_t, std::pair<int64_t, int64_t>> timings;  // rule -> (total ns, inputs)
};
// Evaluates the groups against every rule in one grouped batch; InputError with the library's
// message when the call fails.
BatchOutcome evaluate_groups(const std::vector<Group>& groups, bool timing);

}  // namespace cli
