// scan: whole raw HTTP/1.1 requests through the grouped batch (grows with the batch format).
#include "cli.hpp"

namespace cli {

int run_scan(const std::vector<std::string>& args) {
    constexpr std::string_view usage = "usage: tessaryn scan [--timing] [--json] FILE...\n";
    if (wants_help(args, usage)) return kClean;
    throw UsageError{"scan needs the batch wire format, which this build does not have yet"};
}

}  // namespace cli
