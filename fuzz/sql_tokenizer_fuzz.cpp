// The SQL tokenizer on its own, under every dialect: token starts strictly increasing and inside
// the query.
#include "core/evaluation/rules/sql_injection/tokenizer.hpp"
#include "fuzz_support.hpp"

namespace tokenizer = vorelin::evaluation::rules::sql_injection::tokenizer;
using fuzz_support::check;

// Tokenizes the same valid UTF-8 text once per dialect number from 1 to 7 and checks the recorded
// boundaries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view query = fuzz_support::utf8_prefix(data, size);
    const std::size_t chars = vorelin::platform::utf8::char_count(query);
    for (std::uint32_t db = 1; db <= 7; ++db) {
        // Fresh for each dialect, since the order check would fail across two runs.
        std::vector<std::uint64_t> boundaries;
        tokenizer::SqlTokenizer sql(query, tokenizer::make_dialect(tokenizer::db_type_from(db)),
                                    boundaries);
        sql.tokenize();
        for (std::size_t i = 0; i < boundaries.size(); ++i) {
            // Counted in characters, not bytes, and strictly below the total, so an empty query
            // must leave no boundaries.
            check(boundaries[i] < chars);
            check(i == 0 || boundaries[i] > boundaries[i - 1]);
        }
    }
    return 0;
}
