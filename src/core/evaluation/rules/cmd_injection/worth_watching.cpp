/*
 * Keeps the compiled expression in a function-local static, so simultaneous first calls compile it
 * once and the returned reference stays valid afterwards.
 */
#include "core/evaluation/rules/cmd_injection/worth_watching.hpp"

#include <re2/re2.h>

#include <memory>

#include "platform/regex.hpp"

namespace vorelin::evaluation::rules::cmd_injection::worth_watching {

const re2::RE2& COMMANDS() {
    static const std::shared_ptr<const re2::RE2> regex = platform::regex::compile(COMMANDS_PATTERN);
    return *regex;
}

}  // namespace vorelin::evaluation::rules::cmd_injection::worth_watching
