// The calling thread's last failure: LAST_ERROR (its message, stored by the export frame) and
// LAST_TRACE (the stack captured where it was raised). The slots live in the core because raising
// a failure fills LAST_TRACE, and failures are raised everywhere below the exports; the export
// frame and the last-error exports above read and fill them through this interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/thread_owned.hpp"

namespace vorelin::last_error {

// The slots' log lines belong to the export frame's module in the hosts' log filters, wherever the
// slots are kept.
inline constexpr std::string_view TARGET = "tessaryn_c::panic_error";

// LAST_ERROR and LAST_TRACE of one thread. They are owned through a thread-specific-data key
// rather than a C++ thread_local: a host thread may fail a call while it ends (from its own
// thread-specific-data destructor), and the slots must go with the thread even then.
struct LastErrorSlots {
    std::optional<std::string> error;  // LAST_ERROR
    std::optional<std::string> trace;  // LAST_TRACE
};
using Slots = platform::thread_owned::ThreadOwned<LastErrorSlots>;

// Captures the calling thread's stack into LAST_TRACE (with its log line). Called when a failure
// is raised, before it unwinds.
void capture_trace();

// Stores `message` as the calling thread's LAST_ERROR (with its log line).
void record_failure(const std::string& message);

}  // namespace vorelin::last_error
