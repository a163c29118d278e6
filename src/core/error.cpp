/*
 * Builds, wraps and throws the library's failures: an error constructed directly or through fail()
 * records a stack trace, while wrapping only puts a longer message around an earlier one.
 */
#include "core/error.hpp"

#include "core/last_error.hpp"

namespace vorelin {

Error::Error(std::string message, SourceLocation where)
    : message_(std::move(message)), where_(where) {
    last_error::capture_trace();
}

Error Error::wrap(std::string_view context, const std::string& inner) {
    std::string message;
    message.reserve(context.size() + 2 + inner.size());
    message.append(context).append(": ").append(inner);
    return Error(std::move(message), SourceLocation::current(), NoTrace{});
}

Error Error::wrap(std::string_view context, const Error& inner) {
    Error outer = wrap(context, inner.message());
    // Without this the place reported would be inside wrap() itself.
    outer.where_ = inner.where_;
    return outer;
}

void fail(std::string message, SourceLocation where) {
    throw Error(std::move(message), where);
}

}  // namespace vorelin
