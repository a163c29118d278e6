// The q value of an Accept-style header, read one character at a time after "q=": a lead digit 0
// or 1, "." and up to three decimals; only zeros follow a 1, and nothing follows the first
// non-zero decimal.
#pragma once

namespace vorelin::is_safe_checkers::headers::q_value {

class QValue {
public:
    // Starts a value whose lead digit is still to come (Accept) ...
    void start() { start_with('\0'); }
    // ... or one whose lead digit was read already (Accept-Encoding, Accept-Language).
    void start_with(char lead) {
        lead_ = lead;
        decimals_ = 0;
    }

    // Takes `c` as the next character of the value; false when it cannot continue it (the
    // caller decides whether `c` ends the value or makes the header unsafe).
    bool take(char c) {
        const bool in_decimals = decimals_ >= 1 && decimals_ <= 3;
        if (c == '.' && decimals_ == 0) {
            decimals_ = 1;
        } else if ((c == '0' || c == '1') && lead_ == '\0') {
            start_with(c);
        } else if (c == '0' && (lead_ == '0' || lead_ == '1') && in_decimals) {
            ++decimals_;
        } else if (c >= '1' && c <= '9' && lead_ == '0' && in_decimals) {
            lead_ = c;
            ++decimals_;
        } else {
            return false;
        }
        return true;
    }

private:
    char lead_ = '\0';  // the last digit read; '\0' before the first one
    int decimals_ = 0;  // decimals seen, the "." counting as the first
};

}  // namespace vorelin::is_safe_checkers::headers::q_value
