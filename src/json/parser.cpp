/*
 * Checks a token stream against the JSON grammar while reporting keys and string values. parse()
 * pulls tokens from the lexer and passes each to feed(), which acts on the current state; once the
 * tokens run out, finish() decides whether the document was complete. The return stack holds the
 * states to resume when the values being read end, which takes the place of recursion. The key
 * stack grows with each key and shrinks when that member ends, so it is the path handed to the
 * callback.
 */
#include "json/parser.hpp"

namespace vorelin::json::parser {

// Input and callable are both borrowed, so they must outlive the parser.
Parser::Parser(std::string_view input, StringCallback callback)
    : input_(input), callback_(callback) {}

void Parser::return_to_caller() {
    // The bottom ExpectNothing is popped only when the top-level value ends; after that every
    // token fails before a return can happen, so the stack is never empty here.
    state_ = return_stack_.back();
    return_stack_.pop_back();
}

std::optional<ParseError> Parser::feed(const Token& token, std::string_view invalid_text) {
    ++tokens_;
    if (token.id == TokenType::Invalid) return ParseError(std::string(invalid_text));
    for (;;) {
        switch (state_) {
            case State::ExpectAtom:
                switch (token.id) {
                    case TokenType::OpenBrace:
                        // Nothing is pushed for the object itself: the state to resume after it is
                        // already on top of the return stack.
                        ++open_objects_;
                        state_ = State::ExpectKeyOrCloseBrace;
                        return std::nullopt;
                    case TokenType::OpenBracket:
                        ++open_arrays_;
                        state_ = State::ExpectValueOrCloseBracket;
                        return std::nullopt;
                    case TokenType::String:
                        // Array elements add no key: in {"a":["x","y"]} both strings arrive with a
                        // alone.
                        callback_(input_, keys_, token, true);
                        return_to_caller();
                        return std::nullopt;
                    case TokenType::True:
                    case TokenType::False:
                    case TokenType::Null:
                    case TokenType::Number:
                        return_to_caller();
                        return std::nullopt;
                    default:
                        return ParseError("unexpected @ ExpectAtom");
                }
            case State::ExpectKeyOrCloseBrace:
                if (token.id == TokenType::CloseBrace) {
                    // No member was read, so there is no key to pop here, unlike the close brace
                    // after a member.
                    --open_objects_;
                    return_to_caller();
                    return std::nullopt;
                }
                if (token.id != TokenType::String) return ParseError("key or close brace required");
                // Pushed before the callback runs, so that the path it sees ends with this key.
                keys_.push_back(token);
                state_ = State::ExpectColon;
                callback_(input_, keys_, token, false);
                return std::nullopt;
            case State::ExpectColon:
                if (token.id != TokenType::Colon) return ParseError("missing colon");
                return_stack_.push_back(State::ExpectCommaOrCloseBrace);
                state_ = State::ExpectAtom;
                return std::nullopt;
            case State::ExpectCommaOrCloseBrace:
                if (token.id == TokenType::Comma) {
                    // The finished member's key goes before the next one comes, or siblings would
                    // look nested.
                    keys_.pop_back();
                    // A close brace is not accepted in this state, so {"a":1,} fails with "missing
                    // key".
                    state_ = State::ExpectKey;
                    return std::nullopt;
                }
                if (token.id == TokenType::CloseBrace) {
                    keys_.pop_back();
                    --open_objects_;
                    return_to_caller();
                    return std::nullopt;
                }
                return ParseError("expected comma or right brace");
            case State::ExpectKey:
                if (token.id != TokenType::String) return ParseError("missing key");
                keys_.push_back(token);
                state_ = State::ExpectColon;
                callback_(input_, keys_, token, false);
                return std::nullopt;
            case State::ExpectValueOrCloseBracket:
                if (token.id == TokenType::CloseBracket) {
                    --open_arrays_;
                    return_to_caller();
                    return std::nullopt;
                }
                // The first element: handle this same token as a value.
                return_stack_.push_back(State::ExpectCommaOrCloseBracket);
                state_ = State::ExpectAtom;
                continue;
            case State::ExpectCommaOrCloseBracket:
                if (token.id == TokenType::Comma) {
                    // The previous element's end popped this entry, so each further element needs
                    // it again. With ExpectAtom next, [1,] is rejected.
                    return_stack_.push_back(State::ExpectCommaOrCloseBracket);
                    state_ = State::ExpectAtom;
                    return std::nullopt;
                }
                if (token.id == TokenType::CloseBracket) {
                    --open_arrays_;
                    return_to_caller();
                    return std::nullopt;
                }
                return ParseError("expected comma or right bracket");
            case State::ExpectNothing:
                return ParseError(lexemes::debug_text(token));
        }
    }
}

std::optional<ParseError> Parser::finish() const {
    // The one ExpectNothing is either still the only entry of the return stack (no value has
    // ended at the top level yet) or has become the current state (the top-level value ended).
    const bool settled =
        (return_stack_.size() == 1 && return_stack_.front() == State::ExpectNothing) ||
        (return_stack_.empty() && state_ == State::ExpectNothing);
    // Input ending where a nested value is due or unfinished stops here: [1, leaves two entries on
    // the return stack.
    if (!settled) return ParseError("final state is not ExpectNothing");
    // [1 passes the test above, its element having popped its entry, and is caught by the open
    // array count.
    if (open_objects_ != 0 || open_arrays_ != 0) return ParseError("unpaired braces/brackets");
    // With no tokens the initial stack and zero counts pass both tests above, so this needs its
    // own check.
    if (tokens_ == 0) return ParseError("unexpected end of input");
    return std::nullopt;
}

std::optional<ParseError> parse(std::string_view input, StringCallback callback) {
    lexemes::Lexer lexer(input);
    Parser parser(input, callback);
    while (auto token = lexer.next()) {
        // The error text is read after next() has run, so it belongs to the token being fed.
        if (auto error = parser.feed(*token, lexer.invalid_text())) return error;
    }
    return parser.finish();
}

}  // namespace vorelin::json::parser
