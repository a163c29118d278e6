// Process start-up: builds the rule configuration and decides, once per process, how the library
// logs (from the environment, from the host's options, or not at all).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/agent_config/logging.hpp"

namespace vorelin::agent_config::agent_init {

inline constexpr std::string_view TARGET = "vorelin::agent_config::agent_init";

// Both must be set (and the level a level name) for the environment to decide the log set-up.
inline constexpr const char* LOG_LEVEL_VARIABLE = "TESSARYN_VORELIN_LOG_LEVEL";
inline constexpr const char* LOG_DIR_VARIABLE = "TESSARYN_VORELIN_LOG_DIR";

struct InitOptions {
    logging::Level log_level = logging::Level::Warn;
    std::string log_dir;
    bool enable_logging = false;
};

// "1.2.0 (build info: <tag>)", the tag being fixed when the library is configured.
std::string_view version();

// Builds CONFIG if needed and, the first time it succeeds, sets up logging; `init` passes no
// options. Fails with "poisoned lock: ..." or the file logger's error; logging then stays
// undecided, so a later call tries again.
void init(const std::optional<InitOptions>& options);

}  // namespace vorelin::agent_config::agent_init
