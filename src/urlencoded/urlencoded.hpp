// The URL-encoded decoder: "name=value&name=value" into its names and values, with "+" as a
// space and "%XY" as the single character U+00XY. It never fails: a malformed escape stays in the
// text as written.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vorelin::urlencoded {

// The decoded entries of one text, all in one buffer: two entries per pair, name then value
// (either may be empty); pairs whose name and value are both empty are dropped. `text` is valid
// UTF-8 and so is every entry.
class Entries {
public:
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_.get() + begin, ends_[i] - begin);
    }

private:
    friend Entries decode_entries(std::string_view text);

    // Every entry's text, one after the other; allocated as long as the text and left
    // uninitialised beyond what the decoder wrote (nothing reads there).
    std::unique_ptr<char[]> bytes_;
    std::vector<std::size_t> ends_;  // where each entry ends in bytes_
};

Entries decode_entries(std::string_view text);

// The same entries, each in a string of its own.
std::vector<std::string> decode(std::string_view text);

}  // namespace vorelin::urlencoded
