/*
 * Runs start-up in a fixed order: the rule configuration first, then the logging decision under
 * the logging lock, then the terminate handler. Valid environment settings win over the options
 * passed in, and with neither the decision is recorded without a logger. A logger that cannot
 * start travels back as text, and init throws it after the lock is gone. Once the decision is
 * recorded, later calls leave the logging set-up as it is.
 */
#include "core/agent_config/agent_init.hpp"

#include <cstdlib>
#include <exception>
#include <mutex>

#include "core/agent_config/configuration.hpp"
#include "core/error.hpp"
#include "platform/utf8.hpp"

namespace vorelin::agent_config::agent_init {

using logging::Level;
using logging::level_name;

std::string_view version() {
    return TESSARYN_VERSION_TEXT " (build info: " TESSARYN_BUILD_TAG ")";
}

namespace {

struct EnvironmentSettings {
    Level level;
    std::string dir;
};

// An unusable value counts the same as an unset one, so a misspelt level makes start-up fall back
// to the options instead of failing. "off" is not among the level names accepted here.
std::optional<EnvironmentSettings> environment_settings() {
    const char* level_text = std::getenv(LOG_LEVEL_VARIABLE);
    const char* dir = std::getenv(LOG_DIR_VARIABLE);
    if (level_text == nullptr || dir == nullptr) return std::nullopt;
    if (!platform::utf8::is_valid(level_text) || !platform::utf8::is_valid(dir)) {
        return std::nullopt;
    }
    const auto level = logging::parse_level(level_text);
    if (!level) return std::nullopt;
    return EnvironmentSettings{*level, dir};
}

// Decides the log set-up of the process; the error text of a logger that cannot start.
std::optional<std::string> set_up_logging(logging::LoggingConfig& config,
                                          const std::optional<InitOptions>& options) {
    if (const auto env = environment_settings()) {
        auto started = logging::init_logger(true, env->level, env->dir);
        if (!started) return started.error;
        config.logger_handle = std::move(*started.value);
        // Set only after the logger has started, since init uses this flag to decide whether to
        // try again.
        config.initialized = true;
        config.enabled = true;
        LOG_INFO(TARGET,
                 "vorelin {} successfully initialized from environment variables. Log level: {}.",
                 version(), level_name(env->level));
        return std::nullopt;
    }
    if (!options) {
        config.initialized = true;
        config.enabled = false;
        return std::nullopt;
    }
    // Runs even when enable_logging is false: the directory must exist and the file is opened, so
    // change_log_settings can switch logging on later through the stored handle.
    auto started =
        logging::init_logger(options->enable_logging, options->log_level, options->log_dir);
    if (!started) return started.error;
    config.logger_handle = std::move(*started.value);
    config.initialized = true;
    config.enabled = options->enable_logging;
    if (options->enable_logging) {
        LOG_INFO(TARGET, "vorelin {} successfully initialized from options. Log level: {}.",
                 version(), level_name(options->log_level));
    }
    return std::nullopt;
}

// ---- initialisation failure logger ----

std::once_flag INITIALIZED;
std::terminate_handler PREVIOUS_TERMINATE_HANDLER = nullptr;

// A failure that escapes everything (outside any export frame) ends the process; its last words go
// to the log file before the handler that was there before ours takes over.
[[noreturn]] void log_failure_and_terminate() {
    try {
        std::string text = "n/a";
        const char* file = nullptr;
        int line = 0;
        if (const std::exception_ptr failure = std::current_exception()) {
            try {
                std::rethrow_exception(failure);
            } catch (const Error& e) {
                if (!e.message().empty()) text = e.message();
                file = e.file();
                line = e.line();
            } catch (const std::exception& e) {
                if (e.what()[0] != '\0') text = e.what();
            } catch (...) {
            }
        }
        LOG_ERROR(TARGET, "PANIC! payload \"{}\" in file \"{}\" at line {}", text,
                  file != nullptr && file[0] != '\0' ? file : "<unnamed>", line);
    } catch (...) {
    }
    // A terminate handler must not return, so abort covers both a missing previous handler and one
    // that comes back.
    if (PREVIOUS_TERMINATE_HANDLER != nullptr) PREVIOUS_TERMINATE_HANDLER();
    std::abort();
}

void install_failure_logger() {
    PREVIOUS_TERMINATE_HANDLER = std::set_terminate(log_failure_and_terminate);
}

}  // namespace

void init(const std::optional<InitOptions>& options) {
    // Built before the lock is taken, so a failed build throws without poisoning the logging
    // configuration.
    definitions::config();
    std::optional<std::string> error;
    {
        auto config = logging::get_mut_logging_config();
        if (!config) fail(std::string(logging::POISONED));
        if (!(*config)->initialized) error = set_up_logging(**config, options);
    }
    // Raised only once the lock is released: a logger that cannot start does not poison it.
    if (error) fail(std::move(*error));
    // Installing twice would save our own handler as the previous one, and it would then call
    // itself without end.
    std::call_once(INITIALIZED, install_failure_logger);
    LOG_TRACE(TARGET, "agent init was called successfully");
}

}  // namespace vorelin::agent_config::agent_init
