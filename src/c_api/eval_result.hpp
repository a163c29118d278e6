// Conversion of internal verdicts into the C records handed to the host.
#pragma once

#include <cstdint>
#include <vector>

#include "core/evaluation/input_analysis/input.hpp"
#include "tessaryn_c.h"

namespace tessaryn_c::eval_result {

// Fills one record; matched ids are packed as NUL-terminated strings while they fit in 62 bytes.
void to_c_record(const vorelin::evaluation::input_analysis::input::RuleResult& result,
                 CEvalResult& record);

// Writes the count and an exactly sized malloc'd array of the records of a non-empty list.
// Running out of memory here stops the process.
void hand_out_records(
    const std::vector<vorelin::evaluation::input_analysis::input::RuleResult>& results,
    uint64_t* out_count, CEvalResult** out_results);

// Writes the count and an exactly sized malloc'd array (null and 0 when there are no results).
// Most evaluations find nothing: that answer is two stores in the caller.
inline void hand_out(
    const std::vector<vorelin::evaluation::input_analysis::input::RuleResult>& results,
    uint64_t* out_count, CEvalResult** out_results) {
    if (results.empty()) [[likely]] {
        *out_count = 0;
        *out_results = nullptr;
        return;
    }
    hand_out_records(results, out_count, out_results);
}

}  // namespace tessaryn_c::eval_result
