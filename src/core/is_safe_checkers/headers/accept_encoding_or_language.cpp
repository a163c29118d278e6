#include "core/is_safe_checkers/headers/accept_encoding_or_language.hpp"

#include "core/is_safe_checkers/headers/chars.hpp"

namespace vorelin::is_safe_checkers::headers::accept_encoding_or_language {

using namespace chars;

namespace {

enum class State { ItemStart, Token, AfterToken, Param, QValue };

}  // namespace

bool is_safe(std::string_view value) {
    State state = State::ItemStart;
    char param = ';';  // in Param: the last parameter character read (";", "q" or "=")
    char lead = '0';   // in QValue: the lead digit
    int decimals = 0;  // in QValue: decimals seen, the "." counting as the first
    for (char c : value) {
        switch (state) {
            case State::ItemStart:
                if (is_blank(c) || c == ',') break;
                if (is_letter(c))
                    state = State::Token;
                else if (c == '*')
                    state = State::AfterToken;
                else
                    return false;
                break;
            case State::Token:
                if (is_alnum(c) || c == '-') break;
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
                if (c == ',')
                    state = State::ItemStart;
                else if (c == ';')
                    state = State::Param, param = ';';
                else
                    return false;
                break;
            case State::Param:
                if (param == ';' && is_blank(c)) break;
                if (param == ';' && c == 'q')
                    param = 'q';
                else if (param == 'q' && c == '=')
                    param = '=';
                else if (param == '=' && (c == '0' || c == '1')) {
                    state = State::QValue;
                    lead = c;
                    decimals = 0;
                } else {
                    return false;
                }
                break;
            case State::QValue: {
                const bool in_decimals = decimals >= 1 && decimals <= 3;
                if (c == '.' && decimals == 0) {
                    decimals = 1;
                } else if (c == '0' && (lead == '0' || lead == '1') && in_decimals) {
                    ++decimals;
                } else if (c >= '1' && c <= '9' && lead == '0' && in_decimals) {
                    lead = c;
                    ++decimals;
                } else if (is_blank(c) || c == ',') {
                    state = State::ItemStart;
                } else {
                    return false;
                }
                break;
            }
        }
    }
    return state != State::Param;
}

}  // namespace vorelin::is_safe_checkers::headers::accept_encoding_or_language
