// A whole request handed to the library's evaluate_request as it was received, and what the
// library made of it: labelled findings, the method check, the reading's problems and limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli.hpp"
#include "http_request.hpp"

namespace cli {

struct RequestOutcome {
    std::vector<Finding> findings;
    bool tampering = false;
    std::string reasons;                  // why the request is ambiguous, "" when it is not
    std::vector<std::string> limits_hit;  // "body", "values", "depth", "labels"
    uint64_t values = 0;
    int64_t ns = -1;  // the call's time, when asked
};

// InputError with the library's message when the call fails.
RequestOutcome evaluate_whole_request(const http_request::Request& request, bool timing);

}  // namespace cli
