// The error of a failed parse: what went wrong, as text.
#pragma once

#include <string>

namespace vorelin::json::parse_error {

class ParseError {
public:
    explicit ParseError(std::string details) : details_(std::move(details)) {}

    const std::string& details() const { return details_; }
    // The details as they are.
    const std::string& display() const { return details_; }
    // "ParseError { details: \"...\" }", the details quoted with quote, backslash and control
    // characters escaped.
    std::string debug() const;

    bool operator==(const ParseError&) const = default;

private:
    std::string details_;
};

}  // namespace vorelin::json::parse_error
