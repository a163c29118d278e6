// The cheap pre-check of the SQL injection rule: does a value look enough like SQL to be
// followed up, without running the pattern table?
#pragma once

#include <string_view>

#include "core/evaluation/rules/input_traits.hpp"

namespace vorelin::evaluation::rules::sql_injection::worth_watching {

bool is_worth_watching(std::string_view input, const InputTraits& traits);

// Compiles the pre-check's expressions and builds its automata; called when the configuration is
// built, so that no check compiles anything.
void prepare();

}  // namespace vorelin::evaluation::rules::sql_injection::worth_watching
