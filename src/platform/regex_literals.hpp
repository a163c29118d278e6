// Required literals of a regular expression: cheap necessary conditions for it to match, read
// off its syntax. Each condition is a clause of texts, and every match of the expression contains
// at least one text of every clause: a text that fails a clause cannot match, and the regex
// search can be skipped.
//
// The texts are lower-case ASCII and are to be looked for ignoring ASCII case: that covers the
// case-insensitive parts of an expression as well as the case-sensitive ones. Case-insensitive
// matching also folds two non-ASCII characters onto ASCII letters (U+212A KELVIN SIGN onto "k",
// U+017F LATIN SMALL LETTER LONG S onto "s"); for a text holding either of them the condition
// does not hold (`folds_onto_ascii`) and the expression must be searched.
//
// The reading is conservative: whatever it does not understand counts as "any character", and a
// construct it cannot parse gives no condition at all.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorelin::platform::regex {

// The clauses (at most three, the most selective first), each a list of texts one of which every
// match contains; nothing when no useful condition was found.
std::optional<std::vector<std::vector<std::string>>> required_literals(std::string_view pattern);

// Does `text` hold a character that case-insensitive matching folds onto an ASCII letter?
bool folds_onto_ascii(std::string_view text);

// A necessary condition on where a match can begin, for an expression that opens with a few fixed
// texts (separators, words), then blanks (\s* or \s+), then something that begins with one of a
// few short texts: ";\s*(?:ls|cat)" matches only where ";" is followed, after blanks, by "ls" or
// "cat", and "(?:eval|function)\s*\(" only where one of the words is followed, after blanks, by
// "(". Literals cannot say this (";" and "ls" each occur in many texts that never have one right
// after the other), and it is answered by one pass over the text, far cheaper than a search.
// Everything is compared ignoring ASCII case, and the text must be ASCII: elsewhere blanks (\s is
// Unicode White_Space) and case folding reach beyond what the screen knows.
class LeadScreen {
public:
    // Lower-case texts: the openers (without blanks, at most `kMaxOpener` characters, none the
    // end of another: lead_screen leaves those out), and how what follows may begin (at most
    // `kMaxNext` characters, the first not a blank).
    static constexpr std::size_t kMaxOpener = 12;
    static constexpr std::size_t kMaxNext = 2;
    LeadScreen(const std::vector<std::string>& openers, const std::vector<std::string>& next);

    // False when no match of the expression can lie in `ascii_text` (ASCII characters only).
    bool admits(std::string_view ascii_text) const;

private:
    // A set of lower-case ASCII texts, found ignoring case.
    class Texts {
    public:
        void add(const std::string& text);
        // Calls `found(end)` for each text that starts at `s[i]` (and ends before `s[end]`),
        // until one call returns true; whether one did.
        template <class Found>
        bool any_at(const unsigned char* s, std::size_t n, std::size_t i, Found found) const;

    private:
        std::bitset<128> single_;
        std::bitset<128 * 128> pair_;
        std::bitset<128 * 128> longer_pair_;  // the first two characters of the longer texts
        std::vector<std::string> longer_;     // sorted
        std::vector<std::uint16_t> keys_;     // their first two characters, a * 128 + b
    };

    // Whether an opener starts at `i` and is followed, after blanks, by a start of the rest.
    bool admits_at(const unsigned char* s, std::size_t n, std::size_t i) const;
    bool rest_starts_at(const unsigned char* s, std::size_t n, std::size_t j) const;

    Texts openers_;  // none the end of another, as they were handed in
    Texts next_;
    std::array<bool, 256> opener_first_{};  // the openers' first characters, in either case
    // How an opener begins: its first two characters (the second 0 when the first must do),
    // and whether each is a letter, compared with its case bit (0x20) set on both sides.
    struct Lead {
        unsigned char first;
        bool first_letter;
        unsigned char second;
        bool second_letter;
        bool operator==(const Lead&) const = default;
    };
    std::vector<Lead> leads_;
};

// The screen of `pattern`, read off its syntax tree (regex_boundaries.cpp); nothing when the
// expression does not have that shape or anything in it is not plainly read.
std::optional<LeadScreen> lead_screen(std::string_view pattern);

}  // namespace vorelin::platform::regex
