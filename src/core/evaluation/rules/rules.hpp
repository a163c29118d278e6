// The registry of the ten rule objects.
#pragma once

#include "core/evaluation/rules/rule.hpp"

namespace vorelin::evaluation::rules {

// The rule object of a single-bit rule value 1..512; nullptr for anything else (1024 included).
const Rule* get_input_rule(RuleType rule);

}  // namespace vorelin::evaluation::rules
