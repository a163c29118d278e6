#include "core/error.hpp"

#include "c_api/panic_error.hpp"

namespace vorelin {

Error::Error(std::string message) : message_(std::move(message)) {
    tessaryn_c::panic_error::capture_trace();
}

Error Error::wrap(std::string_view context, const std::string& inner) {
    std::string message;
    message.reserve(context.size() + 2 + inner.size());
    message.append(context).append(": ").append(inner);
    return Error(std::move(message), NoTrace{});
}

void fail(std::string message) { throw Error(std::move(message)); }

}  // namespace vorelin
