// Packing of matched ids into the 64-byte matches field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "c_api/eval_result.hpp"

namespace {

using vorelin::evaluation::input_analysis::input::RuleResult;
using namespace vorelin::agent_config::definitions;

// Reads ids laid end to end, each closed by a zero byte; a zero where an id would start ends the
// list. Lengths 4, 4, 4 start at 0, 5 and 10, and the zero at 15 stops the loop.
std::vector<std::string> packed_ids(const CEvalResult& r) {
    std::vector<std::string> ids;
    std::size_t i = 0;
    while (i < 64 && r.matches[i] != 0) {
        std::string id(reinterpret_cast<const char*>(r.matches + i));
        i += id.size() + 1;
        ids.push_back(id);
    }
    return ids;
}

TEST(EvalResult, PackingTable) {
    struct Case {
        std::vector<std::size_t> lengths;
        std::size_t stored;
    };
    // An id costs its length plus one, and 63 bytes can be used: 30 and 31 take 31 + 32 = 63,
    // while 31 and 32 would take 65. The first id that does not fit ends the packing, so the 2
    // after a 63 is dropped too.
    const Case cases[] = {
        {{}, 0},      {{30, 31}, 2},   {{31, 32}, 1},  {{62}, 1},
        {{63, 2}, 0}, {{5, 63, 2}, 1}, {{4, 4, 4}, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            ids.push_back(std::string(c.lengths[i], static_cast<char>('A' + i)));
        }
        RuleResult result{{}, 90.0, RuleType::SqlInjection, InputType::ParameterValue};
        for (const auto& id : ids) result.matches.push_back(id);
        CEvalResult record;
        // Filling with 0xFF makes any byte that the packing leaves unwritten show up in the zero
        // checks.
        std::memset(&record, 0xFF, sizeof record);
        tessaryn_c::eval_result::to_c_record(result, record);
        EXPECT_EQ(record.rule_type, 8);
        EXPECT_EQ(record.input_type, 9u);
        EXPECT_EQ(record.score, 90.0);
        EXPECT_EQ(record.matches[63], 0);
        const auto stored = packed_ids(record);
        ASSERT_EQ(stored.size(), c.stored);
        for (std::size_t i = 0; i < c.stored; ++i) EXPECT_EQ(stored[i], ids[i]);
        if (c.stored == 0) {
            for (uint8_t b : record.matches) EXPECT_EQ(b, 0);
        }
    }
}

TEST(EvalResult, NothingToHandOutGivesNullAndZero) {
    // Nonzero starting values prove that both outputs are written; the pointer is only compared.
    uint64_t count = 99;
    CEvalResult* records = reinterpret_cast<CEvalResult*>(0x1);
    tessaryn_c::eval_result::hand_out({}, &count, &records);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(records, nullptr);
}

}  // namespace
