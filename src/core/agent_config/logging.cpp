#include "core/agent_config/logging.hpp"

#include "platform/utf8.hpp"

namespace vorelin::agent_config::logging {

std::atomic<std::uint8_t> MAX_LEVEL{0};

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        default: return "OFF";
    }
}

std::optional<Level> parse_level(std::string_view text) {
    static constexpr Level kLevels[] = {Level::Error, Level::Warn, Level::Info, Level::Debug,
                                        Level::Trace};
    for (Level level : kLevels) {
        std::string_view name = level_name(level);
        if (name.size() != text.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = text[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == name[i];
        }
        if (same) return level;
    }
    return std::nullopt;
}

// Until a file logger is started there is nowhere to write to.
void write(Level, std::string_view, const char*, int, std::string_view) {}

std::string_view cut_input(std::string_view text) {
    return text.substr(0, platform::utf8::prefix_bytes(text, 128));
}

bool is_credential_header(std::string_view name) {
    static constexpr std::string_view kNames[] = {"authorization", "proxy-authorization",
                                                  "cookie", "set-cookie"};
    for (std::string_view known : kNames) {
        if (known.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == known[i];
        }
        if (same) return true;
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

}  // namespace vorelin::agent_config::logging
