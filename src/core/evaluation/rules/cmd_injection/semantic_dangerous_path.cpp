/*
 * Decides whether a command mentions one of the listed paths by rewriting it to a plainer form and
 * searching that for each path. Variable references are dropped first by a hand-written walk, then
 * three replacements strip quoting and simplify slashes. The walk can settle the answer alone by
 * returning nothing, which counts as a match. The expressions are shared by all calls and compiled
 * once.
 */
#include "core/evaluation/rules/cmd_injection/semantic_dangerous_path.hpp"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>

#include "core/agent_config/logging.hpp"
#include "platform/regex.hpp"

namespace vorelin::evaluation::rules::cmd_injection::semantic_dangerous_path {
namespace {

// Replacing asks where each match starts.
constexpr platform::regex::Options REPLACED{.match_starts = true};

const re2::RE2& QUOTES_AND_ESCAPES_PATTERN() {
    static const auto regex = platform::regex::compile(R"(['"\\])", REPLACED);
    return *regex;
}

const re2::RE2& REPEATED_FORWARD_SLASH_PATTERN() {
    // Matches a single slash as well, which is then replaced by itself; a longer run shrinks to
    // one.
    static const auto regex = platform::regex::compile("//*", REPLACED);
    return *regex;
}

const re2::RE2& SUPERFLOUS_CURRENT_DIRECTORY_PATTERN() {
    // The repeated group takes a whole chain in one match, so `/etc/././passwd` becomes
    // `/etc/passwd`.
    static const auto regex = platform::regex::compile(R"(/\./(\./)*)", REPLACED);
    return *regex;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The command without its variable references ("$NAME", "${...}"), or nothing when a braced
// reference holds a ":": substring and default-value expansions can build any path (even "/"
// itself) out of a variable, so such a command counts as naming a dangerous path.
// Only ASCII characters steer the walk, so it can go byte by byte.
std::optional<std::string> remove_variable_references(std::string_view command) {
    enum class State { Plain, InName, InBraces } state = State::Plain;
    std::string out;
    out.reserve(command.size());
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // Past the end this is 0, neither a name character nor a brace, so a trailing "$" is kept
        // as text.
        const char next = i + 1 < command.size() ? command[i + 1] : '\0';
        switch (state) {
            case State::Plain:
                if (c == '$' && is_name_char(next)) {
                    state = State::InName;
                } else if (c == '$' && next == '{') {
                    state = State::InBraces;
                } else {
                    out += c;
                }
                break;
            case State::InName:
                if (c == '$' && next == '{') {
                    // Steps over the "{" already seen through `next`.
                    ++i;
                    state = State::InBraces;
                } else if (!is_name_char(c)) {
                    // The character that ends a name is not part of it and must stay:
                    // `$A/etc/hosts` gives `/etc/hosts`.
                    out += c;
                    state = State::Plain;
                }
                break;
            case State::InBraces:
                if (c == '}') {
                    state = State::Plain;
                } else if (c == ':') {
                    // `${A:0:1}` stops here at its first colon; a colon outside braces is ordinary
                    // text.
                    return std::nullopt;
                }
                break;
        }
    }
    return out;
}

bool names_dangerous_path(std::string_view command) {
    auto text = remove_variable_references(command);
    if (!text) return true;
    // Quotes go only after the variables, because they can end a name: `/e$X"tc/passwd` becomes
    // `/etc/passwd`, whereas stripping the quote first would make the name `Xtc` and lose the
    // "tc".
    re2::RE2::GlobalReplace(&*text, QUOTES_AND_ESCAPES_PATTERN(), "");
    re2::RE2::GlobalReplace(&*text, REPEATED_FORWARD_SLASH_PATTERN(), "/");
    // Needs single slashes: in `/etc/.//passwd` it would otherwise leave `//passwd` behind.
    re2::RE2::GlobalReplace(&*text, SUPERFLOUS_CURRENT_DIRECTORY_PATTERN(), "/");
    for (std::string_view path : DANGEROUS_PATHS) {
        // A plain substring search, so a longer name such as `/etc/hosts.allow` matches as well.
        if (text->find(path) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

bool contains_dangerous_path(std::string_view command) {
    const bool result = names_dangerous_path(command);
    const auto shown = agent_config::logging::cut_input(command);
    if (result) {
        LOG_DEBUG(TARGET, "contains_dangerous_path - result: true. command: {}", shown);
    } else {
        LOG_TRACE(TARGET, "contains_dangerous_path - result: false. command: {}", shown);
    }
    return result;
}

// Calling each accessor runs the initialisation of its static, and later calls only return the
// finished expression. A new expression used by the check belongs here too.
void prepare() {
    (void)QUOTES_AND_ESCAPES_PATTERN();
    (void)REPEATED_FORWARD_SLASH_PATTERN();
    (void)SUPERFLOUS_CURRENT_DIRECTORY_PATTERN();
}

}  // namespace vorelin::evaluation::rules::cmd_injection::semantic_dangerous_path
