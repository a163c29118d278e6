// The sink checks of one request: given a query or command line about to run, find every place
// where a value of the request occurs in it (one scan for all of them, each distinct value once),
// and ask the sink check's question (does a token boundary fall strictly inside it?) of each
// place. The text is tokenized once, whatever the number of places.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/evaluation/rules/sql_injection/tokenizer.hpp"
#include "platform/substring_finder.hpp"
#include "request/reading.hpp"

namespace vorelin::evaluation::input_analysis::request_sinks {

inline constexpr std::string_view TARGET = "vorelin::evaluation::input_analysis::request_sinks";

// Which values an index holds.
enum class Values : std::uint8_t {
    // Every value of two characters or more: any of them may break out of a query's token.
    All,
    // Those of them that hold a character that can change HTML at its place: < > " ' ` (tags,
    // comments, quoted values, script strings), : and & (a scheme, also written as a reference),
    // = (an attribute of its own after an unquoted value) and ( (the call an event handler runs).
    // A value without any of them reflected into a page stays one token of it.
    Markup,
};

// The distinct values of a reading that could break out of a token, ready to be found in texts.
// Built once per request, read by any number of threads.
class ValueIndex {
public:
    explicit ValueIndex(const request::Reading& reading, Values which = Values::All);

    const platform::substring_finder::SubstringFinder& finder() const { return finder_; }
    // The first value (in request order) of the distinct text `pattern`.
    std::uint32_t value_of(std::uint32_t pattern) const { return first_value_[pattern]; }

private:
    std::vector<std::uint32_t> first_value_;
    platform::substring_finder::SubstringFinder finder_;
};

// Where a value of the request breaks out of its token; character indexes into the text.
struct SinkHit {
    std::uint32_t value_index = 0;
    std::uint64_t start_index = 0;
    std::uint64_t end_index = 0;
    std::uint64_t boundary_overrun_index = 0;
    std::uint64_t input_boundary_index = 0;

    bool operator==(const SinkHit&) const = default;
};

// The break-out that starts first (the longest value there when several do), or nothing.
// `text` is valid UTF-8.
std::optional<SinkHit> check_sql(const ValueIndex& values, std::string_view query,
                                 rules::sql_injection::tokenizer::DbType db_type);
std::optional<SinkHit> check_command(const ValueIndex& values, std::string_view command);
// `values` is an index of Values::Markup.
std::optional<SinkHit> check_html(const ValueIndex& values, std::string_view html);

}  // namespace vorelin::evaluation::input_analysis::request_sinks
