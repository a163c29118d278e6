// The JSON parser: a table-driven state machine over the lexer's tokens, with its stacks on the
// heap so that nesting depth is bounded by memory, never by the call stack. It builds no
// document; it checks the syntax and hands every key and string value, with the keys that lead
// to it, to a callback as it goes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/lexemes.hpp"
#include "json/parse_error.hpp"

namespace vorelin::json::parser {

using lexemes::Token;
using lexemes::TokenType;
using parse_error::ParseError;

// Called for every key (is_value false) and string value (is_value true), synchronously and in
// document order. `keys` holds the String tokens of the keys of the enclosing object members,
// outermost first; for a key it already ends with that key. A failure raised by the callback
// ends the parse and propagates to the caller.
class StringCallback {
public:
    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, StringCallback>)
        StringCallback(F& f)  // NOLINT(google-explicit-constructor): a borrowed callable
        : object_(&f),
          call_([](void* o, std::string_view input, std::span<const Token> keys, const Token& token,
                   bool is_value) { (*static_cast<F*>(o))(input, keys, token, is_value); }) {}

    void operator()(std::string_view input, std::span<const Token> keys, const Token& token,
                    bool is_value) const {
        call_(object_, input, keys, token, is_value);
    }

private:
    void* object_;
    void (*call_)(void*, std::string_view, std::span<const Token>, const Token&, bool);
};

enum class State : std::uint8_t {
    ExpectAtom,
    ExpectKeyOrCloseBrace,
    ExpectColon,
    ExpectCommaOrCloseBrace,
    ExpectKey,
    ExpectValueOrCloseBracket,
    ExpectCommaOrCloseBracket,
    ExpectNothing,
};

class Parser {
public:
    Parser(std::string_view input, StringCallback callback);

    // Takes the next token (`invalid_text` is the text of an Invalid token). An error ends the
    // parse: no further token may be fed.
    std::optional<ParseError> feed(const Token& token, std::string_view invalid_text = {});

    // The token stream has ended: is the document complete?
    std::optional<ParseError> finish() const;

private:
    void return_to_caller();

    std::string_view input_;
    StringCallback callback_;
    State state_ = State::ExpectAtom;
    std::vector<State> return_stack_{State::ExpectNothing};
    std::vector<Token> keys_;
    // Wider than any input can overflow.
    std::uint64_t open_objects_ = 0;
    std::uint64_t open_arrays_ = 0;
    std::uint64_t tokens_ = 0;
};

// Lexes and parses the whole input (valid UTF-8). Nothing on success.
std::optional<ParseError> parse(std::string_view input, StringCallback callback);

}  // namespace vorelin::json::parser
