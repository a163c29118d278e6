// A small JavaScript token scanner for the content of a bracket access such as
// window['al' + 'ert']: it follows a chain of string literals, numbers and ".source" of
// slash-delimited literals joined by "+", with white space and comments anywhere between tokens,
// and reports where the last complete token ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorelin::evaluation::rules::reflected_xss::match_functions::js_string_parser {

enum class State : std::uint8_t {
    Start,
    InString,
    InRegexLiteral,
    AfterRegexLiteral,
    InNumber,
    InBlockComment,
    InLineComment,
    AfterOperand,
    AfterPlus,
    Stop,
};

// Remembers, for the scans over one text, where each scan passed in which state and how it
// ended. Many keyword occurrences can start scans over the same stretch of text (for example a
// long chain with an occurrence inside every string); a scan that reaches a position in a state
// that an earlier scan already passed there continues exactly as that scan did, so it takes over
// its outcome instead of reading the rest again. That keeps all the scans of one text linear.
// Nothing is recorded (or allocated) until the scans together have read more than the text's
// length, which ordinary texts never do.
class ScanMemo {
public:
    // `record_from_start` makes every scan record its checkpoints (for tests of the memo).
    explicit ScanMemo(bool record_from_start = false) : record_from_start_(record_from_start) {}
    ScanMemo(const ScanMemo&) = delete;
    ScanMemo& operator=(const ScanMemo&) = delete;

    // How many scans took over the outcome of an earlier one.
    std::size_t take_overs() const { return take_overs_; }

private:
    friend struct Scan;

    struct Outcome {
        std::size_t last_end;        // index in the text, npos when there is none
        std::size_t updates;         // how often the scan set last_end
        std::size_t last_digit_end;  // after the last digit of a number, npos when none
        std::size_t digits;          // how many digits of numbers the scan read
        bool ended_in_number;
    };
    struct Checkpoint {
        std::uint32_t scan;  // index in outcomes_
        std::size_t updates;
        std::size_t digits;
    };

    bool record_from_start_;
    std::size_t chars_read_ = 0;
    std::size_t take_overs_ = 0;
    std::vector<Outcome> outcomes_;
    std::unordered_map<std::uint64_t, Checkpoint> checkpoints_;
};

// The index in `s` just after the last complete token of the chain at the start of `s`; 0 when
// the chain holds no complete token.
std::size_t scan(std::string_view s);

// The same scan over the text from byte `from`: last_end as an index in `text`, or nothing when
// there is no complete token. Scans sharing `memo` must all be over the same text.
std::optional<std::size_t> scan_from(std::string_view text, std::size_t from, ScanMemo* memo);

}  // namespace vorelin::evaluation::rules::reflected_xss::match_functions::js_string_parser
