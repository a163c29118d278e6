// The URL-encoded decoder on its own: names and values in pairs, valid UTF-8, never longer than
// the text they came from.
#include "fuzz_support.hpp"
#include "urlencoded/urlencoded.hpp"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz_support::utf8_prefix(data, size);
    const std::vector<std::string> entries = vorelin::urlencoded::decode(text);
    check(entries.size() % 2 == 0);
    std::size_t total = 0;
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        check(!entries[i].empty() || !entries[i + 1].empty());
        check(vorelin::platform::utf8::is_valid(entries[i]) &&
              vorelin::platform::utf8::is_valid(entries[i + 1]));
        total += entries[i].size() + entries[i + 1].size();
    }
    // "+" stays one byte and "%XY" (three bytes) becomes at most two.
    check(total <= text.size());
    return 0;
}
