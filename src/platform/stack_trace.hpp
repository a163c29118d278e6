// Capture of the calling thread's stack as text. Kept behind this interface so that another
// unwinder can replace execinfo where it is missing.
#pragma once

#include <string>

namespace platform::stack_trace {

// One line per frame: index, demangled symbol (or "<unknown>") and address.
std::string capture();

}  // namespace platform::stack_trace
