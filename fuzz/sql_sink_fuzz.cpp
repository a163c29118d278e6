// check_sql_injection_query under every dialect: the SQL tokenizer on arbitrary queries.
#include "fuzz_support.hpp"

// Draws dialect, start and length from three leading bytes and checks the remaining query.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t db_type = data[0] % 8;
    const std::string query = fuzz_support::c_string(data + 3, size - 3);
    // Start and length may each exceed the query's size by one, so ranges outside it are tried
    // too.
    const uint32_t index = data[1] % (query.size() + 2);
    const uint32_t len = data[2] % (query.size() + 2);
    SqliSinkResult* result = nullptr;
    if (check_sql_injection_query(index, len, db_type, query.c_str(), &result) == 0) {
        free_check_query_sink_result(result);
    }
    fuzz_support::drain_last_error();
    return 0;
}
