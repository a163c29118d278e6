// The one place where regular expressions are compiled.
//
// Rule tables are written for a Unicode-aware engine: \d is any decimal digit (\p{Nd}), \s is
// Unicode White_Space and \w a Unicode word character. RE2's shorthand classes are ASCII-only, so
// every expression is rewritten first (inside and outside character classes) and then compiled
// as UTF-8, with errors returned rather than logged. \b stays RE2's ASCII word boundary.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace platform::regex {

class CompileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Options {
    bool captures = false;          // existence-only searches need no capture groups
    bool case_insensitive = false;  // the tables use (?i) instead, where they need it
};

// Rewrites \d \s \w \D \S \W into Unicode classes; everything else is copied unchanged.
std::string rewrite_unicode_classes(std::string_view pattern);

// Compiles after rewriting; throws CompileError with RE2's message.
std::shared_ptr<const re2::RE2> compile(std::string_view pattern, const Options& options = {});

// Unanchored search anywhere in `text`.
bool search(const re2::RE2& regex, std::string_view text);

}  // namespace platform::regex
