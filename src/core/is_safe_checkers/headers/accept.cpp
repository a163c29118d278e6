#include "core/is_safe_checkers/headers/accept.hpp"

#include "core/is_safe_checkers/headers/chars.hpp"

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

constexpr char kNoLead = 0;

bool is_type_char(char c) {
    return is_alnum(c) || c == '+' || c == '-';
}
bool starts_type(char c) {
    return is_letter(c) || c == '+' || c == '-';
}

}  // namespace

bool is_safe(std::string_view value) {
    State state = State::ItemStart;
    // In the q value: the lead digit (kNoLead until the first one) and the decimals seen, where
    // the "." counts as the first.
    char lead = kNoLead;
    int decimals = 0;
    for (char c : value) {
        switch (state) {
            case State::ItemStart:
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
                lead = kNoLead;
                decimals = 0;
                break;
            case State::QValue: {
                const bool in_decimals = decimals >= 1 && decimals <= 3;
                if (c == '.' && decimals == 0) {
                    decimals = 1;
                } else if (c == '0' && lead == '1' && in_decimals) {
                    ++decimals;
                } else if ((c == '0' || c == '1') && lead == kNoLead) {
                    lead = c;
                    decimals = 0;
                } else if (c == '0' && lead == '0' && in_decimals) {
                    ++decimals;
                } else if (c >= '1' && c <= '9' && lead == '0' && in_decimals) {
                    lead = c;
                    ++decimals;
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
    return state == State::ItemStart || state == State::Subtype || state == State::AfterRange ||
           state == State::QValue;
}

}  // namespace vorelin::is_safe_checkers::headers::accept
