/*
 * Matches a date by its shape alone, reading fixed pieces from left to right with a cursor and
 * requiring the whole value to be used up. Names and numbers are not looked up or range-checked:
 * any three letters fit as a month and 99 fits as an hour.
 */
#include "core/is_safe_checkers/headers/if_or_un_modified.hpp"

#include <cstddef>

#include "core/is_safe_checkers/headers/chars.hpp"

namespace vorelin::is_safe_checkers::headers::if_or_un_modified {

using namespace chars;

namespace {

// A cursor over the value that consumes fixed pieces of the date.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    void skip_blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }
    bool take(char expected) {
        if (pos_ >= text_.size() || text_[pos_] != expected) return false;
        ++pos_;
        return true;
    }
    bool take_letters(std::size_t n) { return take_run(n, is_letter); }
    bool take_digits(std::size_t n) { return take_run(n, is_digit); }
    bool at_end() const { return pos_ == text_.size(); }

private:
    // A failed run keeps what it consumed: "1x" with n = 2 moves pos_ by one. A caller therefore
    // has to give up on false instead of trying another piece.
    bool take_run(std::size_t n, bool (*accepts)(char)) {
        for (std::size_t i = 0; i < n; ++i) {
            if (pos_ >= text_.size() || !accepts(text_[pos_])) return false;
            ++pos_;
        }
        return true;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Each && chain relies on left-to-right evaluation, since every call moves the cursor for the next
// one.
bool is_safe(std::string_view value) {
    Reader r(value);
    r.skip_blanks();
    if (!(r.take_letters(3) && r.take(','))) return false;  // day name
    if (!(r.take(' ') && r.take_digits(2))) return false;   // day
    if (!(r.take(' ') && r.take_letters(3))) return false;  // month
    if (!(r.take(' ') && r.take_digits(4))) return false;   // year
    if (!(r.take(' ') && r.take_digits(2) && r.take(':') && r.take_digits(2) && r.take(':') &&
          r.take_digits(2))) {
        return false;  // time
    }
    if (!r.take(' ')) return false;
    // The zone: three letters, blanks allowed around and between them.
    for (int i = 0; i < 3; ++i) {
        r.skip_blanks();
        if (!r.take_letters(1)) return false;
    }
    r.skip_blanks();
    // Refuses anything left after the zone, such as a fourth letter.
    return r.at_end();
}

}  // namespace vorelin::is_safe_checkers::headers::if_or_un_modified
