// Both shell tokenizers on their own: boundaries in order and never past the end of the command.
#include "core/evaluation/rules/cmd_injection/bash_tokenizer.hpp"
#include "core/evaluation/rules/cmd_injection/windows_shell_tokenizer.hpp"
#include "fuzz_support.hpp"

namespace cmd = vorelin::evaluation::rules::cmd_injection;
using fuzz_support::check;

namespace {

void check_boundaries(const cmd::Boundaries& boundaries, std::size_t chars) {
    for (std::size_t i = 0; i < boundaries.size(); ++i) {
        check(boundaries[i] <= chars);
        check(i == 0 || boundaries[i] >= boundaries[i - 1]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view command = fuzz_support::utf8_prefix(data, size);
    const std::size_t chars = vorelin::platform::utf8::char_count(command);
    check_boundaries(cmd::bash_boundaries(command), chars);
    check_boundaries(cmd::windows_shell_boundaries(command), chars);
    return 0;
}
