// The library's logging facility: one process-wide logger with the levels Error to Trace.
//
// A statement is a macro that compares the level with one process-wide maximum first and builds
// nothing when the level is filtered out. Every statement names its target (the module path of
// the code that logs); targets serve the per-target filters of a log specification.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent_config/definitions.hpp"

namespace vorelin::agent_config::logging {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Upper-case name: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Matches a level name ignoring ASCII case; "OFF" and anything else give nothing.
std::optional<Level> parse_level(std::string_view text);

// The most verbose level any target may currently log at; Off when logging is off.
extern std::atomic<std::uint8_t> MAX_LEVEL;

inline bool level_enabled(Level level) {
    return static_cast<std::uint8_t>(level) <= MAX_LEVEL.load(std::memory_order_relaxed);
}

// Writes one record (after the per-target filter of the current specification).
void write(Level level, std::string_view target, const char* file, int line, std::string_view message);

// An input text as it may appear in a log line: its first 128 characters.
std::string_view cut_input(std::string_view text);

// The marker that stands in a log line for a value that carries a secret.
inline constexpr std::string_view REDACTED = "<redacted>";

// True for headers whose values carry credentials (Authorization, Proxy-Authorization, Cookie,
// Set-Cookie), ASCII case ignored.
bool is_credential_header(std::string_view header_name);

// How every log line renders an input value: cut to 128 characters, and replaced by REDACTED when
// it is a cookie value or the value of a credential-carrying header.
std::string_view log_value(std::string_view value, definitions::InputType type,
                           std::string_view header_name = {});

}  // namespace vorelin::agent_config::logging

#define VORELIN_LOG(level, target, ...)                                                        \
    do {                                                                                       \
        if (::vorelin::agent_config::logging::level_enabled(level)) {                          \
            ::vorelin::agent_config::logging::write(level, target, __FILE__, __LINE__,         \
                                                    ::fmt::format(__VA_ARGS__));               \
        }                                                                                      \
    } while (0)

#define LOG_ERROR(target, ...) \
    VORELIN_LOG(::vorelin::agent_config::logging::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) \
    VORELIN_LOG(::vorelin::agent_config::logging::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) \
    VORELIN_LOG(::vorelin::agent_config::logging::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) \
    VORELIN_LOG(::vorelin::agent_config::logging::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) \
    VORELIN_LOG(::vorelin::agent_config::logging::Level::Trace, target, __VA_ARGS__)
