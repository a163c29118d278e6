// tessaryn: try the library on values, bodies, headers, queries, commands and whole requests.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cli.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: tessaryn COMMAND [ARGS...]\n"
    "\n"
    "Ask libtessaryn_c what it thinks of request data.\n"
    "\n"
    "commands:\n"
    "  eval            evaluate values against the detection rules\n"
    "  json            evaluate a JSON body\n"
    "  form            evaluate a URL-encoded body or query string\n"
    "  header          evaluate one request header\n"
    "  sql             does an input break out of its token in an SQL query?\n"
    "  cmd             does an input break out of its token in a command line?\n"
    "  chain           where does a command line chain another command?\n"
    "  dangerous-path  does a command line name a dangerous path?\n"
    "  file-path       does a file path try to bypass file-access checks?\n"
    "  method          is a request method outside the known HTTP and WebDAV methods?\n"
    "  scan            evaluate whole raw HTTP/1.1 requests\n"
    "\n"
    "Run 'tessaryn COMMAND --help' for a command's options.\n"
    "Exit status: 0 nothing found, 1 findings, 2 usage or input error.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return cli::kError;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return cli::kClean;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    using Runner = int (*)(const std::vector<std::string>&);
    static const std::map<std::string, Runner> kCommands = {
        {"eval", cli::run_eval},
        {"json", cli::run_json},
        {"form", cli::run_form},
        {"header", cli::run_header},
        {"sql", cli::run_sql},
        {"cmd", cli::run_cmd},
        {"chain", cli::run_chain},
        {"dangerous-path", cli::run_dangerous_path},
        {"file-path", cli::run_file_path},
        {"method", cli::run_method},
        {"scan", cli::run_scan},
    };
    const auto found = kCommands.find(command);
    if (found == kCommands.end()) {
        std::cerr << "tessaryn: unknown command '" << command << "'\n\n" << kUsage;
        return cli::kError;
    }
    try {
        return found->second(args);
    } catch (const cli::UsageError& e) {
        std::cerr << "tessaryn " << command << ": " << e.message << '\n';
        return cli::kError;
    }
}
