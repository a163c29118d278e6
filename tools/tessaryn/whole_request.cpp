/*
 * Passes one parsed request to the library without repairing or copying its bytes, then turns the
 * result into a RequestOutcome that owns its data. Method tampering becomes a flag there, and the
 * other verdicts become findings. The library's result is read between a successful
 * evaluate_request and free_request.
 */
#include "whole_request.hpp"

#include <chrono>
#include <cstring>
#include <utility>

namespace cli {

// The request's parts handed to evaluate_request as they were received.
RequestOutcome evaluate_whole_request(const http_request::Request& r, bool timing) {
    // These entries, like parts below, hold pointers into r and the vector, so both must stay
    // alive and unchanged through the call.
    std::vector<TessarynHeader> headers;
    headers.reserve(r.headers.size());
    for (const auto& [name, value] : r.headers) {
        headers.push_back({name.data(), name.size(), value.data(), value.size()});
    }
    TessarynRequestParts parts{r.method.data(), r.method.size(), r.target.data(),
                               r.target.size(), headers.data(),  headers.size(),
                               r.body.data(),   r.body.size(),   -1};
    TessarynRequest* handle = nullptr;
    const TessarynRequestResult* result = nullptr;
    // The clock covers the library call alone, not the packing of the headers or the copying of
    // the result.
    const auto start = std::chrono::steady_clock::now();
    if (evaluate_request(&parts, nullptr, &handle, &result) != 0) throw InputError{last_error()};
    const auto end = std::chrono::steady_clock::now();
    RequestOutcome outcome;
    if (timing) {
        outcome.ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    }
    outcome.values = result->value_count;
    for (uint64_t i = 0; i < result->finding_count; ++i) {
        const TessarynRequestFinding& f = result->findings[i];
        if (static_cast<uint64_t>(f.verdict.rule_type) == TESSARYN_RULE_METHOD_TAMPERING) {
            outcome.tampering = true;  // reported as the request's method check
            continue;
        }
        Finding finding{std::string(f.label, f.label_len), std::string(f.value, f.value_len),
                        f.repaired != 0, Verdict{}};
        finding.verdict.rule = static_cast<uint64_t>(f.verdict.rule_type);
        finding.verdict.input_type = f.verdict.input_type;
        finding.verdict.score = f.verdict.score;
        // The ids lie one after another, each ended by NUL, and an empty id ends the list:
        // "a1\0b2\0\0" gives a1, then b2 three bytes on, then stops.
        const char* ids = reinterpret_cast<const char*>(f.verdict.matches);
        for (const char* id = ids; id < ids + 64 && *id != '\0'; id += std::strlen(id) + 1) {
            finding.verdict.matches.emplace_back(id);
        }
        outcome.findings.push_back(std::move(finding));
    }
    // Assigning a null pointer to a std::string is undefined, so null leaves the reasons empty.
    if (result->reasons != nullptr) outcome.reasons = result->reasons;
    static constexpr std::pair<uint32_t, const char*> kLimits[] = {
        {TESSARYN_LIMIT_BODY, "body"},
        {TESSARYN_LIMIT_VALUES, "values"},
        {TESSARYN_LIMIT_DEPTH, "depth"},
        {TESSARYN_LIMIT_LABELS, "labels"}};
    // Names come out in table order: the body and depth bits together give "body", "depth".
    for (const auto& [bit, name] : kLimits) {
        if ((result->limits_hit & bit) != 0) outcome.limits_hit.emplace_back(name);
    }
    // Everything kept from the result has been copied into outcome by this point.
    free_request(handle);
    return outcome;
}

}  // namespace cli
