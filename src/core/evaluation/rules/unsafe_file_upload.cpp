#include "core/evaluation/rules/unsafe_file_upload.hpp"

namespace vorelin::evaluation::rules::unsafe_file_upload {

using namespace agent_config::definitions;

RuleConfig UnsafeFileUpload::init() const { return UnsafeFileUploadConfig{}; }

bool UnsafeFileUpload::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x1000;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

}  // namespace vorelin::evaluation::rules::unsafe_file_upload
