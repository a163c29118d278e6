/*
 * Walks an Accept value once, byte by byte, through a small state machine and stops at the first
 * byte the current state does not allow. Commas bring it back to the start of an item, and after
 * "q=" the bytes go to a QValue, which keeps its own progress. The state left at the end decides
 * whether the last item was complete, so a value can pass every byte and still be refused.
 */
#include "core/is_safe_checkers/headers/accept.hpp"

#include "core/is_safe_checkers/headers/chars.hpp"
#include "core/is_safe_checkers/headers/q_value.hpp"

namespace vorelin::is_safe_checkers::headers::accept {

using namespace chars;

namespace {

enum class State {
    ItemStart,
    Type,
    WildcardType,
    AfterSlash,
    Subtype,
    AfterRange,
    Param,
    AfterQ,
    QValue
};

bool is_type_char(char c) {
    return in(c, ALNUM | PLUS | HYPHEN);
}
// A digit may continue a name but not begin one: "x3/y" passes, "3x/y" does not.
bool starts_type(char c) {
    return in(c, LETTER | PLUS | HYPHEN);
}

}  // namespace

bool is_safe(std::string_view value) {
    State state = State::ItemStart;
    q_value::QValue q;
    for (char c : value) {
        switch (state) {
            case State::ItemStart:
                // Empty items are skipped here, so ", ,a/b" passes, and so does an empty value.
                if (is_blank(c) || c == ',') break;
                if (starts_type(c))
                    state = State::Type;
                else if (c == '*')
                    state = State::WildcardType;
                else
                    return false;
                break;
            case State::Type:
                if (is_type_char(c)) break;
                if (c != '/') return false;
                state = State::AfterSlash;
                break;
            case State::WildcardType:
                if (c != '/') return false;
                state = State::AfterSlash;
                break;
            case State::AfterSlash:
                if (c == '*')
                    state = State::AfterRange;
                else if (starts_type(c))
                    state = State::Subtype;
                else
                    return false;
                break;
            case State::Subtype:
                if (is_type_char(c)) break;
                if (is_blank(c))
                    state = State::AfterRange;
                else if (c == ',')
                    state = State::ItemStart;
                else if (c == ';')
                    state = State::Param;
                else
                    return false;
                break;
            case State::AfterRange:
                if (is_blank(c)) break;
                if (c == ',')
                    state = State::ItemStart;
                else if (c == ';')
                    state = State::Param;
                else
                    return false;
                break;
            case State::Param:
                if (is_blank(c)) break;
                if (c != 'q') return false;
                state = State::AfterQ;
                break;
            case State::AfterQ:
                if (c != '=') return false;
                state = State::QValue;
                // One QValue serves the whole header, so the digits of an earlier item must be
                // cleared before the next value is read.
                q.start();
                break;
            case State::QValue: {
                // The call itself consumes the byte; a refused byte leaves q unchanged. For "0.85"
                // the 8 is taken as the first non-zero decimal, then the 5 is refused and, being
                // no separator, fails the header.
                if (q.take(c)) {
                    break;
                } else if (is_blank(c) || c == ',') {
                    state = State::ItemStart;
                } else if (c == ';') {
                    state = State::Param;
                } else {
                    return false;
                }
                break;
            }
        }
    }
    // Ending in the other states means a range or parameter was cut short, as in "text", "text/"
    // or "a/b;".
    return state == State::ItemStart || state == State::Subtype || state == State::AfterRange ||
           state == State::QValue;
}

}  // namespace vorelin::is_safe_checkers::headers::accept
