#include "core/evaluation/input_analysis/json.hpp"

#include <iterator>

#include "json/parser.hpp"

namespace vorelin::evaluation::input_analysis::json {

using ::json::lexemes::Token;

std::vector<input::RuleResult> check_json(std::string_view body, const input::RuleList& rules,
                                          bool prefer_worth_watching) {
    std::vector<input::RuleResult> results;
    auto evaluate_string = [&](std::string_view text, std::span<const Token>, const Token& token,
                               bool is_value) {
        // The content between the quotes, in place.
        const std::string_view content =
            text.substr(token.byte_start + 1, token.byte_end - token.byte_start - 2);
        auto found = input::check_input(
            content, is_value ? input::InputType::JsonValue : input::InputType::JsonKey, rules,
            prefer_worth_watching);
        if (results.empty()) {
            results = std::move(found);
        } else {
            results.insert(results.end(), std::make_move_iterator(found.begin()),
                           std::make_move_iterator(found.end()));
        }
    };
    if (auto error = ::json::parser::parse(body, evaluate_string)) {
        fail("Failed evaluate_input: " + error->debug());
    }
    return results;
}

}  // namespace vorelin::evaluation::input_analysis::json
