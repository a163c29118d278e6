// The library's logging facility: one process-wide logger with the levels Error to Trace.
//
// A statement is a macro that compares the level with one process-wide maximum first and builds
// nothing when the level is filtered out. Every statement names its target (the module path of
// the code that logs); targets serve the per-target filters of a log specification.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/agent_config/definitions.hpp"

namespace vorelin::agent_config::logging {

inline constexpr std::string_view TARGET = "vorelin::agent_config::logging";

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

// Writes one record (after the per-target filter of the current specification). Never raises.
void write(Level level, std::string_view target, const char* file, int line,
           std::string_view message);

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

// ---- log specifications ----

// Which records pass: a default level plus per-target filters. Text form (ASCII case ignored in
// level names, blanks around items ignored):
//
//   specification := "" | item ("," item)*
//   item          := level | target "=" level
//   level         := "error" | "warn" | "info" | "debug" | "trace" | "off"
//                  | "critical" | "err" | "warning"     (read as error, error, warn)
//
// A bare level sets the default for every target (the last one wins; "off" if none is given). A
// filter applies to its target and to every module below it ("vorelin::evaluation" covers
// "vorelin::evaluation::rules::sql_injection" but not "vorelin::evaluationx"); the longest
// matching filter wins. The empty specification lets nothing through.
//
// The host sets one in LOG_FILTER_VARIABLE, the library's own variable: the library lives in
// other people's processes, and a variable of the logging library it is built on (SPDLOG_LEVEL)
// belongs to a host that may use that library for its own logs.
class LogSpecification {
public:
    LogSpecification() = default;  // nothing passes
    static LogSpecification of_level(Level level);

    // The specification of `text`, or nothing with the reason in `error`.
    static std::optional<LogSpecification> parse(std::string_view text, std::string& error);

    Level level_for(std::string_view target) const;
    bool admits(Level level, std::string_view target) const {
        return level != Level::Off && level <= level_for(target);
    }
    // The most verbose level any target may log at: what the statement gate compares with.
    Level max_level() const;

private:
    Level default_level_ = Level::Off;
    std::vector<std::pair<std::string, Level>> filters_;  // longest target first
};

// ---- the file logger ----

// The running file logger; its specification can be replaced at any time.
class LoggerHandle {
public:
    explicit LoggerHandle(std::string file_path) : file_path_(std::move(file_path)) {}
    void set_specification(LogSpecification specification);
    const std::string& file_path() const { return file_path_; }

private:
    std::string file_path_;
};

// A value, or the error text to hand back. Errors are returned instead of raised where they must
// not poison LOGGING_CONFIG.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::string error;
    explicit operator bool() const { return value.has_value(); }
};

inline constexpr const char* LOG_FILTER_VARIABLE = "TESSARYN_LOG_FILTER";

// Starts the file logger in `directory` (which must exist; it is never created) and installs it as
// the process-wide logger. The specification is the level's name when enabled and the empty one
// otherwise, unless LOG_FILTER_VARIABLE holds a specification, which then replaces it; a filter
// that does not parse is reported with one Warn line and ignored. A file already standing at the
// log file's name is used only when it is a regular file of the process's user with no other
// name; the file is left with mode 0600.
Outcome<std::shared_ptr<LoggerHandle>> init_logger(bool enabled, Level level,
                                                   std::string_view directory);

// One record as a line of the log file (without the line break): UTC time with milliseconds, the
// level, "[file:line] " and the message.
struct LogRecord {
    std::chrono::system_clock::time_point time;
    Level level;
    const char* file;  // null or empty: unknown
    int line;          // 0 or less: unknown
    std::string_view message;
};
std::string log_format(const LogRecord& record);

// ---- LOGGING_CONFIG ----

// A write lock that remembers failures: when a failure is raised while a guard is held, the
// protected value is marked poisoned and is never handed out again.
template <class T>
class PoisonLock {
public:
    class Guard {
    public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_on_entry_) {
                owner_->poisoned_ = true;
            }
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class PoisonLock;
        explicit Guard(PoisonLock& owner)
            : owner_(&owner),
              lock_(owner.mutex_),
              exceptions_on_entry_(std::uncaught_exceptions()) {}
        PoisonLock* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_on_entry_;
    };

    // Waits for the lock; nothing when the value is poisoned.
    std::optional<Guard> lock() {
        Guard guard(*this);
        if (poisoned_) return std::nullopt;
        return std::optional<Guard>(std::move(guard));
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;  // only read and written under mutex_
    T value_{};
};

struct LoggingConfig {
    std::shared_ptr<LoggerHandle> logger_handle;
    bool initialized = false;  // the log set-up has been decided (by init or init_with_options)
    bool enabled = false;      // records are currently let through
};

// What callers of get_mut_logging_config report when it hands out nothing.
inline constexpr std::string_view POISONED = "poisoned lock: another task failed inside";

// Takes the write lock of the process-wide LOGGING_CONFIG (waiting for it if needed); nothing
// when a failure was raised earlier while it was held.
std::optional<PoisonLock<LoggingConfig>::Guard> get_mut_logging_config();

// Switches logging on or off and sets its level. Fails with "poisoned lock: ..." or
// "re-init was called before logging was initialized".
void change_log_settings(bool enable, Level level);

}  // namespace vorelin::agent_config::logging

#define VORELIN_LOG(level, target, ...)                                                \
    do {                                                                               \
        if (::vorelin::agent_config::logging::level_enabled(level)) {                  \
            ::vorelin::agent_config::logging::write(level, target, __FILE__, __LINE__, \
                                                    ::fmt::format(__VA_ARGS__));       \
        }                                                                              \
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
