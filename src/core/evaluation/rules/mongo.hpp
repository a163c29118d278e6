// The NosqlInjectionMongo rule.
#pragma once

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules::mongo {

class NosqlInjectionMongo final : public Rule {
public:
    RuleConfig init() const override;
    std::uint8_t get_index() const override { return 5; }
    bool applies_to_input_type(InputType type) const override;
};

}  // namespace vorelin::evaluation::rules::mongo
