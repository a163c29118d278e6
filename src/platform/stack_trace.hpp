// Capture of the calling thread's stack as text. Kept behind this interface so that another
// unwinder can replace execinfo where it is missing.
#pragma once

#include <string>

namespace vorelin::platform::stack_trace {

// One line per frame, innermost first: "<index>: <module file>+0x<offset>", followed by
// " (<symbol>+0x<offset in it>)" when the module exports a symbol covering the address.
//
// Absolute addresses are meaningless once the process is gone (the address space is laid out at
// random), so each frame names the file it lies in and its address inside that file:
// `addr2line -e <module file> 0x<offset>` (or the module's separate debug file) names the source
// line. For a return address the offset points into the call instruction, so the line named is
// the line of the call.
std::string capture();

}  // namespace vorelin::platform::stack_trace
