/*
 * Checks a single media type and its parameters in one pass over the bytes, one state per position
 * in the syntax. Unlike a list header it has no way back to the start, so a comma outside quotes
 * is refused. Quoted parameter values are the one place with free content, and a flag carried
 * between bytes tells an escaped quote from the closing one. The state at the end decides whether
 * the value was complete.
 */
#include "core/is_safe_checkers/headers/content_type.hpp"

#include "core/is_safe_checkers/headers/chars.hpp"

namespace vorelin::is_safe_checkers::headers::content_type {

using namespace chars;

namespace {

enum class State {
    Leading,  // blanks before the type
    Type,
    AfterSlash,
    Subtype,
    AfterItem,  // after a complete type/subtype or parameter
    AfterSemicolon,
    ParamName,
    AfterEquals,
    ParamValue,  // unquoted
    QuotedValue,
};

// Used for types, subtypes and unquoted parameter values. A dot is not included, so "a/b.c" is
// refused.
bool is_token_char(char c) {
    return in(c, ALNUM | PLUS | HYPHEN);
}

}  // namespace

bool is_safe(std::string_view value) {
    State state = State::Leading;
    bool after_backslash = false;  // in QuotedValue: the previous character was a backslash
    for (char c : value) {
        switch (state) {
            case State::Leading:
                if (is_blank(c)) break;
                if (!is_letter(c)) return false;
                state = State::Type;
                break;
            case State::Type:
                if (is_token_char(c)) break;
                if (c != '/') return false;
                state = State::AfterSlash;
                break;
            case State::AfterSlash:
                // A "*" is a whole subtype: only blanks or ";" may follow it.
                if (c == '*')
                    state = State::AfterItem;
                else if (in(c, LETTER | PLUS | HYPHEN))
                    state = State::Subtype;
                else
                    return false;
                break;
            case State::Subtype:
                if (is_token_char(c)) break;
                if (is_blank(c))
                    state = State::AfterItem;
                else if (c == ';')
                    state = State::AfterSemicolon;
                else
                    return false;
                break;
            case State::AfterItem:
                if (is_blank(c)) break;
                // Blanks may precede ";" but never separate two words: "a/b c" is refused at the
                // "c".
                if (c != ';') return false;
                state = State::AfterSemicolon;
                break;
            case State::AfterSemicolon:
                // At least one parameter must come between two semicolons, so "a/b;;c=d" is
                // refused.
                if (is_blank(c)) break;
                if (!is_letter(c)) return false;
                state = State::ParamName;
                break;
            case State::ParamName:
                // Names hold letters and digits only, and no blank may stand before the "=".
                if (is_alnum(c)) break;
                if (c != '=') return false;
                state = State::AfterEquals;
                break;
            case State::AfterEquals:
                // The value needs at least one character, or an opening quote; "a/b;c=;" is
                // refused.
                if (is_token_char(c)) {
                    state = State::ParamValue;
                } else if (c == '"') {
                    state = State::QuotedValue;
                    after_backslash = false;
                } else {
                    return false;
                }
                break;
            case State::ParamValue:
                if (is_token_char(c)) break;
                if (is_blank(c))
                    state = State::AfterItem;
                else if (c == ';')
                    state = State::AfterSemicolon;
                else
                    return false;
                break;
            case State::QuotedValue:
                // Anything goes inside the quotes, non-ASCII included; only the closing quote
                // leaves. The previous character alone decides whether a quote is escaped.
                if (c == '"' && !after_backslash)
                    state = State::AfterItem;
                else
                    after_backslash = c == '\\';
                break;
        }
    }
    // A trailing ";" and a value that is empty or all blanks are accepted. A parameter without its
    // value, or a quoted value never closed, ends in a state not named here and is refused.
    return state == State::Leading || state == State::Subtype || state == State::AfterItem ||
           state == State::AfterSemicolon || state == State::ParamValue;
}

}  // namespace vorelin::is_safe_checkers::headers::content_type
