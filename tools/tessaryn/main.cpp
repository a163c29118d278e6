// tessaryn: try the library on values, bodies, headers, queries, commands and whole requests.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"

namespace {

constexpr const char* kExitStatus =
    "Exit status: 0 nothing found, 1 findings, 2 usage or input error.";

// Puts the separator before every item but the first; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Hands the values after '--' to the command's positionals, as if they had been parsed.
void take_values_after_options(CLI::App* command, const std::vector<std::string>& values,
                               const std::vector<CLI::Option*>& required) {
    const auto positionals =
        command->get_options([](const CLI::Option* o) { return o->get_positional(); });
    // The cursor only moves forward, past positionals that already hold as many values as they
    // accept. In 'header X-A -- -v' the name was filled by the parser, so '-v' goes to the value.
    std::size_t next = 0;
    for (const std::string& value : values) {
        while (next < positionals.size() &&
               positionals[next]->count() >=
                   static_cast<std::size_t>(positionals[next]->get_items_expected_max())) {
            ++next;
        }
        // Both errors thrown here are CLI::ParseError types, so main reports them like the
        // parser's own.
        if (next == positionals.size()) throw CLI::ExtrasError({value});
        positionals[next]->add_result(value);
    }
    for (CLI::Option* o : positionals) {
        // add_result only stores the text; run_callback converts it and writes the bound variable,
        // so it has to run after the last value was added.
        if (o->count() > 0) o->run_callback();
        // The parser could not make this check, because main lifted the requirement before
        // parsing; it is made up for here, once the values after '--' are counted.
        if (o->count() == 0 && std::find(required.begin(), required.end(), o) != required.end()) {
            throw CLI::RequiredError(o->get_name());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Ask libtessaryn_c what it thinks of request data.", "tessaryn"};
    app.set_version_flag("--version", std::string("tessaryn ") + TESSARYN_VERSION_STRING);
    // Exactly one command must be given, so after a successful parse get_subcommands().front()
    // exists and run has been set.
    app.require_subcommand(1);
    app.footer(
        std::string(
            "Run 'tessaryn COMMAND --help' for a command's options. '--' ends the options: every "
            "argument after it is a value, even one beginning with '-'.\n") +
        kExitStatus + "\n");

    // Set by the chosen command's callback during parsing and called at the end of main. The delay
    // matters: values after '--' are added after the callbacks have run, and the lambdas capture
    // their variables by reference, so they see the final contents.
    std::function<int(cli::Output&)> run;
    // One flag serves all the commands, since a run selects just one of them.
    bool json = false;
    auto command = [&](const char* name, const char* description) {
        CLI::App* sub = app.add_subcommand(name, description);
        sub->add_flag("--json", json, "print JSON Lines: one record per finding, answer or error");
        sub->footer(std::string(kExitStatus) + "\n");
        return sub;
    };

    // The options are bound to the fields of this struct, so its initial values are the defaults
    // when an option is not given. It has to live until run has been called.
    cli::EvalOptions eval;
    CLI::App* eval_cmd = command("eval", "evaluate values against the detection rules");
    eval_cmd->add_option("--type", eval.type,
                         "input type by name or number (default ParameterValue): " +
                             joined(cli::input_type_names()));
    eval_cmd->add_option(
        "--rules", eval.rules,
        "comma-separated rule ids or numbers, or 'all' (default): " + joined(cli::rule_ids()));
    eval_cmd->add_flag("--worth-watching", eval.worth_watching,
                       "answer SQL and command injection from their cheap pre-check");
    eval_cmd->add_option(
        "values", eval.values,
        "values to evaluate, labelled 'value 1', 'value 2', ...; without any, each line of "
        "standard input, labelled 'line 1', ...");
    eval_cmd->callback([&] { run = [&](cli::Output& out) { return cli::run_eval(eval, out); }; });

    std::string source;
    CLI::App* json_cmd = command("json", "evaluate every key and string value of a JSON body");
    json_cmd->add_option("file", source, "the body's file, or - for standard input")->required();
    json_cmd->callback([&] { run = [&](cli::Output& out) { return cli::run_json(source, out); }; });

    std::string form;
    CLI::App* form_cmd =
        command("form", "evaluate every name and value of a URL-encoded body or query string");
    form_cmd->add_option("text", form, "the body, or - to read it from standard input")->required();
    form_cmd->callback([&] { run = [&](cli::Output& out) { return cli::run_form(form, out); }; });

    std::string header_name, header_value;
    CLI::App* header_cmd =
        command("header",
                "evaluate one request header (safe-header checks and the bad-bot check included)");
    header_cmd->add_option("name", header_name, "header name")->required();
    header_cmd->add_option("value", header_value, "header value")->required();
    header_cmd->callback([&] {
        run = [&](cli::Output& out) { return cli::run_header(header_name, header_value, out); };
    });

    // Shared by sql and cmd. cmd offers no --db, so there the field keeps its default 'unknown'.
    cli::SinkOptions sink;
    auto sink_options = [&](CLI::App* sub, const char* text_option, const char* what) {
        sub->add_option(text_option, sink.text, what)->required();
        // Bound to std::optional fields, so a command can tell an option that was left out from
        // one given.
        sub->add_option("--input", sink.input,
                        "the untrusted part: its first occurrence in the text");
        sub->add_option("--span", sink.span, "the untrusted part as START:LEN, in characters");
    };
    CLI::App* sql_cmd = command("sql", "does an input break out of its token in an SQL query?");
    sink_options(sql_cmd, "--query", "the SQL query");
    sql_cmd->add_option("--db", sink.db,
                        "db2, mysql, oracle, postgres, sqlite, sqlserver or unknown (default)");
    sql_cmd->callback([&] { run = [&](cli::Output& out) { return cli::run_sql(sink, out); }; });
    CLI::App* cmd_cmd =
        command("cmd", "does an input break out of its token in a command line (bash or Windows)?");
    sink_options(cmd_cmd, "--command", "the command line");
    cmd_cmd->callback([&] { run = [&](cli::Output& out) { return cli::run_cmd(sink, out); }; });

    // Receives the one positional of chain, dangerous-path, file-path and method.
    std::string text;
    CLI::App* chain_cmd = command("chain", "where does a command line chain another command?");
    chain_cmd->add_option("text", text, "the command line")->required();
    chain_cmd->callback([&] { run = [&](cli::Output& out) { return cli::run_chain(text, out); }; });
    CLI::App* dangerous_cmd =
        command("dangerous-path", "does a command line name a dangerous path?");
    dangerous_cmd->add_option("text", text, "the command line")->required();
    dangerous_cmd->callback(
        [&] { run = [&](cli::Output& out) { return cli::run_dangerous_path(text, out); }; });
    bool custom_code = false;
    CLI::App* file_path_cmd =
        command("file-path", "does a file path try to bypass file-access checks?");
    file_path_cmd->add_flag("--custom-code", custom_code,
                            "the path is used by the application's own code");
    file_path_cmd->add_option("path", text, "the path")->required();
    file_path_cmd->callback([&] {
        run = [&](cli::Output& out) { return cli::run_file_path(text, custom_code, out); };
    });
    CLI::App* method_cmd =
        command("method", "is a request method outside the known HTTP and WebDAV methods?");
    method_cmd->add_option("name", text, "the method")->required();
    method_cmd->callback(
        [&] { run = [&](cli::Output& out) { return cli::run_method(text, out); }; });

    cli::ScanOptions scan;
    CLI::App* scan_cmd =
        command("scan", "evaluate whole requests: raw HTTP/1.1 files, HAR files, directories");
    scan_cmd->add_flag("--timing", scan.timing, "add the time each request's evaluation took");
    scan_cmd
        ->add_option(
            "sources", scan.sources,
            "request files (raw HTTP/1.1, or HAR archives: every entry's request), directories "
            "(their *.http and *.har files, recursively), or - for standard input")
        ->required();

    scan_cmd->callback([&] { run = [&](cli::Output& out) { return cli::run_scan(scan, out); }; });

    // '--' ends the options. This parser honours it only before a command's first value, so the
    // values after it are taken here and handed to the command's positionals in order.
    int option_count = argc;
    std::vector<std::string> after_options;
    // Starts at 2 because argv[1] is the command's place. The first '--' wins and later ones are
    // plain values: 'eval a -- b -- c' gives option_count 3 and the values b, --, c.
    for (int i = 2; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            option_count = i;
            after_options.assign(argv + i + 1, argv + argc);
            break;
        }
    }
    std::vector<CLI::Option*> required_positionals;
    if (option_count != argc) {
        // With an empty filter get_subcommands returns every defined command; without an argument,
        // as further down, it returns those found on the command line.
        for (CLI::App* sub : app.get_subcommands({})) {
            for (CLI::Option* o :
                 sub->get_options([](const CLI::Option* o) { return o->get_positional(); })) {
                // Otherwise 'form -- -a=1' would be refused, as the parser sees only 'form' and
                // misses the text. required(false) returns the option itself, which is remembered
                // for the later check. Named options such as --query stay required.
                if (o->get_required()) required_positionals.push_back(o->required(false));
            }
        }
    }
    try {
        // The shortened count hides '--' and everything after it from the parser.
        app.parse(option_count, argv);
        if (option_count != argc)
            take_values_after_options(app.get_subcommands().front(), after_options,
                                      required_positionals);
    } catch (const CLI::Success& e) {
        // Has to stand before the next handler: CLI::Success derives from CLI::ParseError, and
        // help would otherwise be reported as an error.
        return app.exit(e);  // --help or --version, on standard output
    } catch (const CLI::ParseError& e) {
        const auto selected = app.get_subcommands();
        // No command was recognised, so the whole tool's help is printed, on standard error. The
        // argc test comes first because argv[1] is read after it.
        if (selected.empty()) {
            if (argc == 1) {
                std::cerr << "tessaryn: no command given\n\n";
            } else if (argv[1][0] != '-') {
                std::cerr << "tessaryn: unknown command '" << argv[1] << "'\n\n";
            } else {
                std::cerr << "tessaryn: " << e.what() << "\n\n";
            }
            std::cerr << app.help();
            // Returned directly because app.exit() would give the parser library's own code
            // instead of the documented 2.
            return cli::kError;
        }
        const std::string name = selected.front()->get_name();
        std::cerr << "tessaryn " << name << ": " << e.what();
        const std::string message = e.what();
        // The search starts at the colon because the unexpected arguments are listed after it.
        // Without a colon it starts at npos and finds nothing, so no hint is added.
        if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr &&
            message.find(" -", message.find(':')) != std::string::npos) {
            std::cerr << " (a value beginning with '-' goes after '--')";
        }
        std::cerr << "\nRun 'tessaryn " << name << " --help' for its options.\n";
        return cli::kError;
    }
    const std::string name = app.get_subcommands().front()->get_name();
    // Built only after parsing, when json has its final value; the command name goes into the
    // records.
    cli::Output out(name, json);
    try {
        return run(out);
    } catch (const cli::UsageError& e) {
        // Flushed first so that output already written appears ahead of the error when both
        // streams go to the same terminal.
        std::cout.flush();
        std::cerr << "tessaryn " << name << ": " << e.message << '\n';
        return cli::kError;
    }
}
