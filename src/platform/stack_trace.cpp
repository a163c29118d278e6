#include "platform/stack_trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vorelin::platform::stack_trace {
namespace {

// "module+0xoffset (symbol+0xoffset)" for one code address.
void describe(std::uintptr_t pc, std::string& out) {
    Dl_info info{};
    link_map* module = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(pc), &info, reinterpret_cast<void**>(&module),
                  RTLD_DL_LINKMAP) == 0 ||
        module == nullptr) {
        char line[32];
        std::snprintf(line, sizeof line, "<unknown>+0x%jx", static_cast<std::uintmax_t>(pc));
        out += line;
        return;
    }
    // The load bias, not the lowest mapped address: pc - bias is the address the module's own
    // ELF file (and its debug file) gives the instruction, for a library, a position-independent
    // executable and a fixed-address executable alike.
    const char* file = info.dli_fname != nullptr && info.dli_fname[0] != '\0'   ? info.dli_fname
                       : module->l_name != nullptr && module->l_name[0] != '\0' ? module->l_name
                                                                                : "<main program>";
    char offset[32];
    std::snprintf(offset, sizeof offset, "+0x%jx",
                  static_cast<std::uintmax_t>(pc - static_cast<std::uintptr_t>(module->l_addr)));
    out += file;
    out += offset;
    if (info.dli_sname == nullptr || info.dli_saddr == nullptr) return;
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::snprintf(
        offset, sizeof offset, "+0x%jx",
        static_cast<std::uintmax_t>(pc - reinterpret_cast<std::uintptr_t>(info.dli_saddr)));
    out += " (";
    out += status == 0 && demangled != nullptr ? demangled : info.dli_sname;
    out += offset;
    out += ')';
    std::free(demangled);
}

}  // namespace

std::string capture() {
    constexpr int kMaxFrames = 64;
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    std::string out;
    // Frame 0 is this function; the caller wants the stack from the raise site. Every frame after
    // it is a return address, the instruction after a call: one byte back lies inside the call,
    // which keeps a call at the end of a function (or before an inlined callee's code) on its own
    // source line.
    for (int i = 1; i < count; ++i) {
        char index[16];
        std::snprintf(index, sizeof index, "%4d: ", i - 1);
        out += index;
        describe(reinterpret_cast<std::uintptr_t>(frames[i]) - 1, out);
        out += '\n';
    }
    return out;
}

}  // namespace vorelin::platform::stack_trace
