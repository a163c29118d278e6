// The one failure type of the library. Raising it captures the stack trace of the raising thread
// (stored as that thread's last trace); only the export frame catches it.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vorelin {

// Where a failure was raised. The builtins behind std::source_location, used directly: the
// standard library's own type is unavailable to clang 14 (the fuzzing compiler) with libstdc++ 12.
// As a default argument, current() names the caller's file and line in both compilers.
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        return SourceLocation(file, line);
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

private:
    constexpr SourceLocation(const char* file, unsigned line) : file_(file), line_(line) {}
    const char* file_;
    unsigned line_;
};

class Error : public std::exception {
public:
    // Raises a failure with `message`; the trace is captured here, at the raise site.
    explicit Error(std::string message, SourceLocation where = SourceLocation::current());

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    // Where the failure was raised (a path relative to the source tree).
    const char* file() const noexcept { return where_.file_name(); }
    int line() const noexcept { return static_cast<int>(where_.line()); }

    // The same failure seen from an outer context: "context: inner message". The trace stays the
    // one captured when the inner failure was raised.
    static Error wrap(std::string_view context, const std::string& inner);
    // As above, keeping the place where `inner` was raised.
    static Error wrap(std::string_view context, const Error& inner);

private:
    struct NoTrace {};
    Error(std::string message, SourceLocation where, NoTrace)
        : message_(std::move(message)), where_(where) {}
    std::string message_;
    SourceLocation where_;
};

[[noreturn]] void fail(std::string message, SourceLocation where = SourceLocation::current());

// Runs `body`; a failure raised inside it is re-raised with `context` in front of its message.
template <class Body>
auto with_context(std::string_view context, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const Error& e) {
        throw Error::wrap(context, e);
    }
}

}  // namespace vorelin

// A violated precondition: fails with "assertion failed: " + `condition_text` (the condition as
// the library's messages spell it, for example "!input.is_null()").
#define VORELIN_ASSERT(cond, condition_text)                               \
    do {                                                                   \
        if (!(cond)) ::vorelin::fail("assertion failed: " condition_text); \
    } while (0)
