/*
 * Flattens verdicts into fixed-size C records that no longer refer to the C++ results. The array
 * comes from malloc, so the host can return it through free_eval_result, and it belongs to the
 * host once the out pointers are written.
 */
#include "c_api/eval_result.hpp"

#include <cstdlib>
#include <cstring>

namespace tessaryn_c::eval_result {

void to_c_record(const vorelin::evaluation::input_analysis::input::RuleResult& result,
                 CEvalResult& record) {
    record.rule_type = static_cast<int16_t>(result.rule);
    record.input_type = static_cast<uint8_t>(result.input_type);
    record.score = result.score;
    // Zeroing first supplies the NUL after each id, since the copies below bring none.
    std::memset(record.matches, 0, sizeof record.matches);
    std::size_t offset = 0;
    for (std::string_view id : result.matches) {
        // Ids of 30 and 31 bytes both fit: 0 + 30, then 31 + 31 = 62. The offset is then 63, so a
        // third id stops the loop.
        if (offset + id.size() > 62) break;  // this id and every later one are left out
        std::memcpy(record.matches + offset, id.data(), id.size());
        offset += id.size() + 1;
    }
}

void hand_out_records(
    const std::vector<vorelin::evaluation::input_analysis::input::RuleResult>& results,
    uint64_t* out_count, CEvalResult** out_results) {
    auto* records = static_cast<CEvalResult*>(std::malloc(results.size() * sizeof(CEvalResult)));
    // An empty list must not get here: malloc(0) may return null, which would be taken for
    // exhausted memory.
    if (records == nullptr) std::abort();
    for (std::size_t i = 0; i < results.size(); ++i) to_c_record(results[i], records[i]);
    *out_count = results.size();
    *out_results = records;
}

}  // namespace tessaryn_c::eval_result
