#include "core/agent_config/logging.hpp"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <system_error>

#include "core/error.hpp"
#include "platform/utf8.hpp"

namespace vorelin::agent_config::logging {

std::atomic<std::uint8_t> MAX_LEVEL{0};

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
        default:
            return "OFF";
    }
}

namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view upper_name) {
    if (text.size() != upper_name.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper_name[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
    static constexpr Level kLevels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug,
                                        Level::Trace};
    for (Level level : kLevels) {
        if (equals_ignoring_ascii_case(text, level_name(level))) return level;
    }
    return std::nullopt;
}

std::string_view cut_input(std::string_view text) {
    return text.substr(0, platform::utf8::prefix_bytes(text, 128));
}

bool is_credential_header(std::string_view name) {
    static constexpr std::string_view kNames[] = {"AUTHORIZATION", "PROXY-AUTHORIZATION", "COOKIE",
                                                  "SET-COOKIE"};
    for (std::string_view known : kNames) {
        if (equals_ignoring_ascii_case(name, known)) return true;
    }
    return false;
}

std::string_view log_value(std::string_view value, definitions::InputType type,
                           std::string_view header_name) {
    if (type == definitions::InputType::CookieValue || is_credential_header(header_name)) {
        return REDACTED;
    }
    return cut_input(value);
}

// ---- log specifications ----

namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Our five names and "off", and the names hosts know from other logging libraries, folded onto
// the nearest of ours.
std::optional<Level> parse_specification_level(std::string_view text) {
    static constexpr std::pair<std::string_view, Level> kAliases[] = {{"OFF", Level::Off},
                                                                      {"CRITICAL", Level::Error},
                                                                      {"ERR", Level::Error},
                                                                      {"WARNING", Level::Warn}};
    for (const auto& [name, level] : kAliases) {
        if (equals_ignoring_ascii_case(text, name)) return level;
    }
    return parse_level(text);
}

bool covers(std::string_view filter_target, std::string_view target) {
    if (!target.starts_with(filter_target)) return false;
    return target.size() == filter_target.size() ||
           target.substr(filter_target.size()).starts_with("::");
}

}  // namespace

LogSpecification LogSpecification::of_level(Level level) {
    LogSpecification specification;
    specification.default_level_ = level;
    return specification;
}

std::optional<LogSpecification> LogSpecification::parse(std::string_view text, std::string& error) {
    LogSpecification specification;
    const auto invalid = [&](const std::string& reason) {
        error = fmt::format("invalid log specification \"{}\": {}", text, reason);
        return std::nullopt;
    };
    std::string_view rest = text;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty()) {
            const std::size_t equals = item.find('=');
            const std::string_view level_text =
                trim(equals == std::string_view::npos ? item : item.substr(equals + 1));
            const auto level = parse_specification_level(level_text);
            if (!level) return invalid(fmt::format("unknown level \"{}\"", level_text));
            if (equals == std::string_view::npos) {
                specification.default_level_ = *level;
            } else {
                const std::string_view target = trim(item.substr(0, equals));
                if (target.empty()) return invalid(fmt::format("no target in \"{}\"", item));
                auto& filters = specification.filters_;
                const auto same = std::find_if(filters.begin(), filters.end(),
                                               [&](const auto& f) { return f.first == target; });
                if (same != filters.end()) {
                    same->second = *level;
                } else {
                    filters.emplace_back(std::string(target), *level);
                }
            }
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::stable_sort(specification.filters_.begin(), specification.filters_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return specification;
}

Level LogSpecification::level_for(std::string_view target) const {
    for (const auto& [filter_target, level] : filters_) {
        if (covers(filter_target, target)) return level;
    }
    return default_level_;
}

Level LogSpecification::max_level() const {
    Level max = default_level_;
    for (const auto& filter : filters_) max = std::max(max, filter.second);
    return max;
}

// ---- line format ----

namespace {

// Messages carry request data, which must neither forge records nor reach the terminal of
// whoever reads the log with `tail` or `less`. A line break would start a record of its own, and
// the other C0 controls and DEL (ESC sequences, BEL, NUL from a batch string) would be obeyed by
// the terminal. Line breaks are written as \n and \r, every other control character as \x and
// two lower-case hex digits (\x1b, \x00), and the backslash that starts all of them as \\.
// Beyond ASCII the same holds for the C1 controls (U+009B is a terminal's CSI, U+0085 a line
// break to some readers), the line and paragraph separators U+2028 and U+2029, at which readers
// of JSON and JavaScript break lines, and the bidirectional controls U+202A-U+202E and
// U+2066-U+2069, which make a line read otherwise than it is written: each is written as \u and
// its code point in braces, four lower-case hex digits (\u{009b}, \u{202e}). Every other byte,
// of a character or of malformed text, is copied as it is.
template <class Buffer>
void append_escaped(Buffer& out, std::string_view message) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The code point of the escaped character of two or three bytes at `i`, or 0.
    const auto wide_control = [&](std::size_t i) -> unsigned {
        const auto at = [&](std::size_t k) {
            return i + k < message.size() ? static_cast<unsigned char>(message[i + k]) : 0u;
        };
        const unsigned lead = at(0);
        if (lead == 0xC2) return at(1) >= 0x80 && at(1) <= 0x9F ? at(1) : 0;
        if (lead != 0xE2) return 0;
        if (at(1) == 0x80 && at(2) >= 0xA8 && at(2) <= 0xAE) return 0x2000 + (at(2) - 0x80);
        if (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9) return 0x2040 + (at(2) - 0x80);
        return 0;
    };
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F && c != '\\') {
            const unsigned code_point = byte == 0xC2 || byte == 0xE2 ? wide_control(i) : 0;
            if (code_point == 0) {
                out.push_back(c);
                continue;
            }
            fmt::format_to(std::back_inserter(out), "\\u{{{:04x}}}", code_point);
            i += code_point < 0x800 ? 1 : 2;  // the rest of its two or three bytes
            continue;
        }
        out.push_back('\\');
        switch (c) {
            case '\\':
                out.push_back('\\');
                break;
            case '\n':
                out.push_back('n');
                break;
            case '\r':
                out.push_back('r');
                break;
            default:
                out.push_back('x');
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0xF]);
        }
    }
}

template <class Buffer>
void append_line(Buffer& out, const LogRecord& record) {
    using namespace std::chrono;
    const auto since_epoch = record.time.time_since_epoch();
    const auto seconds = floor<std::chrono::seconds>(since_epoch);
    const auto millis = duration_cast<milliseconds>(since_epoch - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    const char* file = record.file != nullptr && record.file[0] != '\0' ? record.file : "<unnamed>";
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} {} [{}:{}] ",
                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                   utc.tm_sec, millis, level_name(record.level), file,
                   record.line > 0 ? record.line : 0);
    append_escaped(out, record.message);
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
        default:
            return spdlog::level::off;
    }
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err:
            return Level::Error;
        case spdlog::level::warn:
            return Level::Warn;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::trace:
            return Level::Trace;
        default:
            return Level::Off;
    }
}

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        append_line(
            dest, LogRecord{msg.time, from_spdlog(msg.level), msg.source.filename, msg.source.line,
                            std::string_view(msg.payload.data(), msg.payload.size())});
        dest.push_back('\n');
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

// Writes each line straight to the file descriptor: nothing sits in a buffer when the host
// process dies, and the base sink's mutex keeps lines of concurrent writers whole.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileSink(int fd) : base_sink(std::make_unique<LineFormatter>()), fd_(fd) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                return;  // a full disk loses the line; there is nowhere to report it
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    void flush_() override {}

private:
    int fd_;  // open for the rest of the process, like the logger itself
};

// The installed logger and its specification. Both live until the process ends, so that a
// statement on another thread during exit never meets a destroyed logger.
std::atomic<spdlog::logger*> LOGGER{nullptr};

// The specification in force: readers copy the pointer under a short lock, a writer swaps it.
// Only records that pass the level gate come here, and they are about to be written to a file.
// (std::atomic<std::shared_ptr> in libstdc++ 12 releases its internal lock after a load with
// relaxed order, so the load's read is not ordered before the next store: a data race under the
// memory model, which ThreadSanitizer reports.)
class SpecificationSlot {
public:
    std::shared_ptr<const LogSpecification> load() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return current_;
    }
    void store(std::shared_ptr<const LogSpecification> next) {
        const std::lock_guard<std::mutex> lock(mutex_);
        current_.swap(next);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const LogSpecification> current_;
};

SpecificationSlot& specification_slot() {
    static auto* slot = new SpecificationSlot();
    return *slot;
}

std::string log_file_name(std::chrono::system_clock::time_point start, long pid) {
    const std::time_t t = std::chrono::system_clock::to_time_t(start);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return fmt::format("libtessaryn_{:04}_{:02}_{:02}_{:02}{:02}{:02}_{}.log", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, pid);
}

// Opens the log file for appending. The directory is the host's and may be shared: whatever
// already stands at the file's name (planted there, or left by an earlier process with the same
// id) is never followed, and is used only when it is a regular file of this process's user with
// no other name, so the library neither writes request data into someone else's file nor lets
// anyone else read it. The file ends up with mode 0600 whatever the umask or its earlier mode.
// -1 with the reason in `refusal` otherwise.
int open_log_file(const std::string& path, std::string& refusal) {
    // O_NONBLOCK: opening a planted FIFO with no reader fails at once instead of hanging init.
    const int fd =
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const std::error_code error(errno, std::generic_category());
        struct stat st {};
        const bool exists = ::lstat(path.c_str(), &st) == 0;
        if (exists && S_ISLNK(st.st_mode)) {
            refusal = "it is a symbolic link";
        } else if (exists && !S_ISREG(st.st_mode)) {
            refusal = "it is not a regular file";
        } else {
            refusal = error.message();
        }
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        refusal = std::error_code(errno, std::generic_category()).message();
    } else if (!S_ISREG(st.st_mode)) {
        refusal = "it is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        refusal = "it belongs to another user";
    } else if (st.st_nlink != 1) {
        refusal = "it has more than one name (hard links)";
    } else if ((st.st_mode & 07777) != (S_IRUSR | S_IWUSR) &&
               ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        refusal = "its mode cannot be set to 0600: " +
                  std::error_code(errno, std::generic_category()).message();
    }
    if (!refusal.empty()) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);  // writes block as usual from here on
    return fd;
}

}  // namespace

std::string log_format(const LogRecord& record) {
    std::string line;
    append_line(line, record);
    return line;
}

void write(Level level, std::string_view target, const char* file, int line,
           std::string_view message) {
    try {
        spdlog::logger* logger = LOGGER.load(std::memory_order_acquire);
        if (logger == nullptr) return;
        const auto specification = specification_slot().load();
        if (!specification || !specification->admits(level, target)) return;
        logger->log(spdlog::source_loc{file, line, ""}, to_spdlog(level),
                    spdlog::string_view_t(message.data(), message.size()));
    } catch (...) {
        // A log line is never worth a failure of the call that wrote it.
    }
}

// ---- the file logger ----

void LoggerHandle::set_specification(LogSpecification specification) {
    auto shared = std::make_shared<const LogSpecification>(std::move(specification));
    const Level max = shared->max_level();
    // The filter is in place before the gate opens wider, and stays until the gate has narrowed.
    specification_slot().store(std::move(shared));
    MAX_LEVEL.store(static_cast<std::uint8_t>(max), std::memory_order_release);
}

Outcome<std::shared_ptr<LoggerHandle>> init_logger(bool enabled, Level level,
                                                   std::string_view directory) {
    Outcome<std::shared_ptr<LoggerHandle>> outcome;
    const std::filesystem::path dir{std::string(directory)};
    std::error_code ignored;
    if (directory.empty() || !std::filesystem::is_directory(dir, ignored)) {
        outcome.error = "Log file cannot be written because the specified path is not a directory";
        return outcome;
    }

    LogSpecification specification =
        enabled ? LogSpecification::of_level(level) : LogSpecification();
    std::string filter_error;  // why the filter variable is ignored
    if (const char* filter = std::getenv(LOG_FILTER_VARIABLE); filter != nullptr) {
        if (!platform::utf8::is_valid(filter)) {
            filter_error = "it is not valid UTF-8";
        } else if (auto parsed = LogSpecification::parse(filter, filter_error)) {
            specification = std::move(*parsed);
        }
    }

    {
        static std::mutex install_mutex;
        std::lock_guard<std::mutex> install(install_mutex);
        if (LOGGER.load(std::memory_order_acquire) != nullptr) {
            outcome.error = "Logger initialization failed";
            return outcome;
        }
        const std::string path =
            (dir / log_file_name(std::chrono::system_clock::now(), static_cast<long>(::getpid())))
                .string();
        std::string refusal;
        const int fd = open_log_file(path, refusal);
        if (fd < 0) {
            outcome.error = fmt::format("Log file {} cannot be opened: {}", path, refusal);
            return outcome;
        }
        try {
            auto* logger = new spdlog::logger("vorelin", std::make_shared<FileSink>(fd));
            logger->set_level(spdlog::level::trace);  // the specification filters, in write()
            logger->set_error_handler([](const std::string&) {});  // never onto stderr
            auto handle = std::make_shared<LoggerHandle>(path);
            LOGGER.store(logger, std::memory_order_release);
            handle->set_specification(std::move(specification));
            outcome.value = std::move(handle);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    // A filter meant for the library never stops it from starting: the host's level applies.
    if (!filter_error.empty()) {
        LOG_WARN(TARGET, "{} ignored: {}", LOG_FILTER_VARIABLE, filter_error);
    }
    return outcome;
}

// ---- LOGGING_CONFIG ----

std::optional<PoisonLock<LoggingConfig>::Guard> get_mut_logging_config() {
    static auto* LOGGING_CONFIG = new PoisonLock<LoggingConfig>();
    auto config = LOGGING_CONFIG->lock();
    if (!config) {
        LOG_ERROR(TARGET, "cannot get mu access to logging configuration");
        return config;
    }
    LOG_TRACE(TARGET, "acquired mut access to logging configuration");
    return config;
}

void change_log_settings(bool enable, Level level) {
    std::string error;
    {
        auto config = get_mut_logging_config();
        if (!config) fail(std::string(POISONED));
        LoggingConfig& c = **config;
        if (!c.initialized) {
            error = "re-init was called before logging was initialized";
        } else if (c.enabled) {
            if (enable) {
                if (c.logger_handle)
                    c.logger_handle->set_specification(LogSpecification::of_level(level));
                LOG_INFO(TARGET, "vorelin changed log level to: {}.", level_name(level));
            } else {
                LOG_INFO(TARGET, "vorelin disabling logging.");
                if (c.logger_handle) c.logger_handle->set_specification(LogSpecification());
                c.enabled = false;
            }
        } else if (enable) {
            if (c.logger_handle)
                c.logger_handle->set_specification(LogSpecification::of_level(level));
            c.enabled = true;
            LOG_INFO(TARGET, "vorelin enabling logging. log level set to: {}", level_name(level));
        }
    }
    // Raised only once the lock is released: a refused call does not poison the configuration.
    if (!error.empty()) fail(std::move(error));
}

}  // namespace vorelin::agent_config::logging
