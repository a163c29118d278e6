#include "platform/stack_trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

namespace platform::stack_trace {

std::string capture() {
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    std::string out;
    // Frame 0 is this function; the caller wants the stack from the raise site.
    for (int i = 1; i < count; ++i) {
        Dl_info info{};
        const char* name = "<unknown>";
        char* demangled = nullptr;
        if (::dladdr(frames[i], &info) != 0 && info.dli_sname != nullptr) {
            int status = 0;
            demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            name = (status == 0 && demangled != nullptr) ? demangled : info.dli_sname;
        }
        char line[64];
        std::snprintf(line, sizeof line, "%4d: %p ", i - 1, frames[i]);
        out += line;
        out += name;
        out += '\n';
        std::free(demangled);
    }
    return out;
}

}  // namespace platform::stack_trace
