#include "urlencoded/urlencoded.hpp"

#include <optional>

#include "platform/utf8.hpp"

namespace urlencoded {

namespace {

std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// Appends the character U+0000..U+00FF in UTF-8: a decoded byte is a code point of its own, never
// part of a multi-byte sequence ("%C3%A9" is two characters).
void append_latin1(std::string& out, unsigned code) {
    platform::utf8::append(out, static_cast<char32_t>(code));
}

class Decoder {
  public:
    std::vector<std::string> run(std::string_view text) {
        // Bytes are read one by one: every byte the machine reacts to is ASCII, and the bytes of
        // a multi-byte character all take the "any other character" path in the same mode, which
        // copies them through unchanged.
        for (char c : text) {
            if (escape_) {
                in_escape(c);
                continue;
            }
            switch (c) {
                case '&':
                    finish_pair();
                    break;
                case '+':
                    buffer() += ' ';
                    break;
                case '%':
                    escape_ = Escape{};
                    break;
                case '=':
                    if (in_value_)
                        value_ += '=';
                    else
                        in_value_ = true;
                    break;
                default:
                    buffer() += c;
                    break;
            }
        }
        if (escape_) {
            // An escape cut off by the end of the text stays as written.
            buffer() += '%';
            if (escape_->first_digit) buffer() += *escape_->first_digit;
            escape_.reset();
        }
        finish_pair();
        return std::move(out_);
    }

  private:
    struct Escape {
        std::optional<char> first_digit;
    };

    std::string& buffer() { return in_value_ ? value_ : name_; }

    void in_escape(char c) {
        const auto digit = hex_value(c);
        if (digit && !escape_->first_digit) {
            escape_->first_digit = c;
            return;
        }
        if (digit) {
            append_latin1(buffer(), *hex_value(*escape_->first_digit) * 16 + *digit);
        } else {
            // Taken literally whatever it is: no pair end, no space, no new escape.
            buffer() += '%';
            if (escape_->first_digit) buffer() += *escape_->first_digit;
            buffer() += c;
        }
        escape_.reset();
    }

    void finish_pair() {
        if (!name_.empty() || !value_.empty()) {
            out_.push_back(std::move(name_));
            out_.push_back(std::move(value_));
        }
        name_.clear();
        value_.clear();
        in_value_ = false;
    }

    std::vector<std::string> out_;
    std::string name_;
    std::string value_;
    bool in_value_ = false;
    std::optional<Escape> escape_;
};

}  // namespace

std::vector<std::string> decode(std::string_view text) {
    return Decoder{}.run(text);
}

}  // namespace urlencoded
