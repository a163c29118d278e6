/*
 * Checks a comma-separated list of names in one pass, with a state for the position inside an item
 * and a second variable for the progress through ";q=". The number after it is handed to a QValue,
 * and the end state tells whether the last item was finished.
 */
#include "core/is_safe_checkers/headers/accept_encoding_or_language.hpp"

#include "core/is_safe_checkers/headers/chars.hpp"
#include "core/is_safe_checkers/headers/q_value.hpp"

namespace vorelin::is_safe_checkers::headers::accept_encoding_or_language {

using namespace chars;

namespace {

enum class State { ItemStart, Token, AfterToken, Param, QValue };

}  // namespace

bool is_safe(std::string_view value) {
    State state = State::ItemStart;
    char param = ';';  // in Param: the last parameter character read (";", "q" or "=")
    q_value::QValue q;
    for (char c : value) {
        switch (state) {
            case State::ItemStart:
                if (is_blank(c) || c == ',') break;
                // A name must begin with a letter, while "*" is complete at once: "*" followed by
                // a letter is refused.
                if (is_letter(c))
                    state = State::Token;
                else if (c == '*')
                    state = State::AfterToken;
                else
                    return false;
                break;
            case State::Token:
                if (in(c, ALNUM | HYPHEN)) break;
                if (is_blank(c))
                    state = State::AfterToken;
                else if (c == ',')
                    state = State::ItemStart;
                else if (c == ';')
                    state = State::Param, param = ';';
                else
                    return false;
                break;
            case State::AfterToken:
                if (is_blank(c)) break;
                // Both assignments belong to the branch that enters Param. The reset matters from
                // the second parameter on: in "a;q=1,b;q=0" param still holds "=" from the first
                // item, and the second "q" would be refused.
                if (c == ',')
                    state = State::ItemStart;
                else if (c == ';')
                    state = State::Param, param = ';';
                else
                    return false;
                break;
            case State::Param:
                // Blanks are skipped only before the "q"; "q =1" and "q= 1" are refused.
                if (param == ';' && is_blank(c)) break;
                if (param == ';' && c == 'q')
                    param = 'q';
                else if (param == 'q' && c == '=')
                    param = '=';
                else if (param == '=' && (c == '0' || c == '1')) {
                    state = State::QValue;
                    // The lead digit was needed to leave Param, so it is passed on here and take()
                    // continues with the "." or the end of the item.
                    q.start_with(c);
                } else {
                    return false;
                }
                break;
            case State::QValue: {
                if (q.take(c)) {
                    break;
                } else if (is_blank(c) || c == ',') {
                    // No branch accepts ";" here, which limits an item to one parameter.
                    state = State::ItemStart;
                } else {
                    return false;
                }
                break;
            }
        }
    }
    // Param is the only unfinished state: "a;" and "a;q=" fail, an empty value passes.
    return state != State::Param;
}

}  // namespace vorelin::is_safe_checkers::headers::accept_encoding_or_language
