// init, init_with_options and change_log_settings: start-up and the library's own logging.
#include "core/agent_config/agent_init.hpp"

#include <cstring>

#include "c_api/conversions.hpp"
#include "c_api/export_frame.hpp"
#include "platform/utf8.hpp"
#include "tessaryn_c.h"

namespace tessaryn_c::agent_init {
namespace {

using vorelin::agent_config::agent_init::InitOptions;
using vorelin::agent_config::logging::Level;

// A level text from the host: null, not UTF-8 or not a level name all mean Warn.
Level level_arg(const char* text) {
    // strlen on a null pointer is undefined behaviour, so this test has to come first.
    if (text == nullptr) return Level::Warn;
    const std::string_view bytes(text, std::strlen(text));
    if (!vorelin::platform::utf8::is_valid(bytes)) return Level::Warn;
    // An unknown name leaves the optional empty and becomes Warn, so a misspelt level never fails
    // the export, unlike a bad log_dir.
    return vorelin::agent_config::logging::parse_level(bytes).value_or(Level::Warn);
}

// Both start-up exports come through here, so a failure in either one carries the same "Failed
// agent_init" context.
void init_agent(const std::optional<InitOptions>& options) {
    vorelin::with_context("Failed agent_init",
                          [&] { vorelin::agent_config::agent_init::init(options); });
}

}  // namespace
}  // namespace tessaryn_c::agent_init

// nullopt stands for a start without host options. The result is 0 on success and the row's -1 on
// failure.
extern "C" int32_t init(void) {
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::init, [&] {
        tessaryn_c::agent_init::init_agent(std::nullopt);
        return int32_t{0};
    });
}

extern "C" int32_t init_with_options(bool enable_logging, const char* log_dir,
                                     const char* log_level) {
    // The low bit decides: a byte of 1 or 3 enables logging, 0 or 2 does not.
    const bool enable = tessaryn_c::conversions::flag_arg(enable_logging);
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::init_with_options, [&] {
        // The directory is required even when enable is false, whereas a null log_level is
        // accepted.
        VORELIN_ASSERT(log_dir != nullptr, "!log_dir.is_null()");
        const auto level = tessaryn_c::agent_init::level_arg(log_level);
        const std::string_view dir =
            tessaryn_c::conversions::utf8_arg(log_dir, "Failed to convert log_dir string");
        // dir only views the host's memory, so the text is copied into a std::string that the
        // options own.
        tessaryn_c::agent_init::init_agent(
            tessaryn_c::agent_init::InitOptions{level, std::string(dir), enable});
        return int32_t{0};
    });
}

extern "C" int32_t change_log_settings(bool enable_logging, const char* log_level) {
    const bool enable = tessaryn_c::conversions::flag_arg(enable_logging);
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::change_log_settings, [&] {
        const auto level = tessaryn_c::agent_init::level_arg(log_level);
        // Takes no directory, only the switch and the level; a failure is reported under its own
        // context, distinct from that of start-up.
        vorelin::with_context("Failed agent re_init", [&] {
            vorelin::agent_config::logging::change_log_settings(enable, level);
        });
        return int32_t{0};
    });
}
