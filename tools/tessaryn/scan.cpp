// scan: whole requests (raw HTTP/1.1 files and HAR archives, from files, directories or standard
// input), each packed into one grouped batch.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "cli.hpp"
#include "har.hpp"
#include "http_request.hpp"
#include "utf8.hpp"
#include "whole_request.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

// The comparison is case-sensitive and sees only the last extension, so "a.HAR" and "a.har.gz" are
// both passed over. It applies to files met while walking a directory; a file named as an argument
// is taken whatever its extension.
bool is_request_file(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".http" || ext == ".har";
}

// The files to scan, in the order given; a directory gives its request files (*.http, *.har) at
// any depth, in name order. A directory that cannot be listed is an error of its own.
std::vector<std::string> expand(const std::vector<std::string>& args, Output& out) {
    std::vector<std::string> files;
    for (const auto& arg : args) {
        std::error_code ec;
        // "-" goes through without a look at the file system. A path that does not exist or cannot
        // be checked is also kept as a file, so its error comes up when it is read and under its
        // own name.
        if (arg == "-" || !fs::is_directory(arg, ec)) {
            files.push_back(arg);
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(arg, ec), end;
        // A failure to open or advance ends the walk of this directory, but the files found up to
        // then are still scanned.
        for (; !ec && it != end; it.increment(ec)) {
            // A separate error code, so an entry whose type cannot be read is skipped without
            // ending the walk through ec.
            std::error_code type_ec;
            if (it->is_regular_file(type_ec) && is_request_file(it->path()))
                found.push_back(it->path().string());
        }
        // A failed open or increment leaves the iterator at the end, where it must not be
        // dereferenced, so the argument itself is named.
        if (ec) out.error(it == end ? arg : it->path().string(), "cannot list: " + ec.message());
        // Directory iteration has no specified order. Sorting each argument's files by themselves
        // keeps the arguments in the order given: "b a", both directories, lists all of b before
        // a.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// "[3/120] path" on standard error, rewritten in place; only on a terminal, so nothing of it
// ever reaches a pipe or a file.
class Progress {
public:
    explicit Progress(std::size_t total)
        : on_(total > 1 && ::isatty(STDERR_FILENO) == 1), total_(total) {}
    // The carriage return and the erase-line sequence come first, so a short path leaves no tail
    // of a longer one behind.
    void show(std::size_t n, const std::string& file) {
        if (!on_) return;
        std::cerr << "\r\x1b[K[" << n << '/' << total_ << "] " << display(file) << std::flush;
    }
    void clear() {
        if (on_) std::cerr << "\r\x1b[K" << std::flush;
    }

private:
    bool on_;
    std::size_t total_;
};

// A ParseError becomes an InputError, the type run_scan catches per file, so one malformed source
// is reported and the scan goes on to the next.
std::vector<http_request::Request> read_requests(const std::string& file) {
    const std::string text = read_source(file);
    try {
        return har::looks_like_har(text) ? har::requests(text) : http_request::parse_all(text);
    } catch (const http_request::ParseError& e) {
        throw InputError{e.what()};
    }
}

// In JSON each request gets a method-tampering record, with found true or false, while the
// request-reading record is written only when the reading was ambiguous or cut short. The text
// form prints the same facts as indented lines under the request.
void report_request(Output& out, const Place& place, const http_request::Request& r,
                    const RequestOutcome& outcome, const std::string& method) {
    if (out.json()) {
        Record check = out.record("check");
        check["check"] = "method-tampering";
        check["source"] = place.source;
        check["request"] = place.request;
        check["method"] = method;
        // The request keeps its target as received, so it is repaired here before it goes into a
        // JSON record.
        check["target"] = utf8::repair(r.target).text;
        check["found"] = outcome.tampering;
        out.write(check);
        if (!outcome.reasons.empty() || !outcome.limits_hit.empty()) {
            Record reading = out.record("check");
            reading["check"] = "request-reading";
            reading["source"] = place.source;
            reading["request"] = place.request;
            reading["method"] = method;
            reading["target"] = utf8::repair(r.target).text;
            reading["found"] = true;
            if (!outcome.reasons.empty()) reading["ambiguous"] = outcome.reasons;
            if (!outcome.limits_hit.empty()) reading["truncated"] = outcome.limits_hit;
            out.write(reading);
        }
        out.findings(outcome.findings, &place);
        // The time stays at -1 unless timing was asked for, so a measured 0 ns is still reported.
        if (outcome.ns >= 0) {
            Record timing = out.record("timing");
            timing["source"] = place.source;
            timing["request"] = place.request;
            timing["call"] = "evaluate_request";
            timing["total_ns"] = outcome.ns;
            timing["inputs"] = outcome.values;
            out.write(timing);
        }
        return;
    }
    const Style& style = out.style();
    std::cout << style.bold(display(place.source)) << ": " << display(r.method) << ' '
              << display(r.target) << '\n';
    std::cout << "  method " << display(r.method) << ": "
              << (outcome.tampering ? style.red("method tampering") : style.green("known method"))
              << '\n';
    if (!outcome.reasons.empty()) {
        std::cout << "  " << style.yellow("ambiguous") << ": " << display(outcome.reasons) << '\n';
    }
    if (!outcome.limits_hit.empty()) {
        std::string limits;
        // The separator goes in front of every name but the first: body and depth print as "body,
        // depth limit".
        for (const auto& l : outcome.limits_hit) limits += (limits.empty() ? "" : ", ") + l;
        std::cout << "  " << style.yellow("truncated") << ": " << limits << " limit\n";
    }
    // This speaks of rule findings only, so it can follow a line reporting method tampering or an
    // ambiguous request.
    if (outcome.findings.empty()) std::cout << "  " << style.green("nothing found") << '\n';
    out.findings(outcome.findings, &place, "  ");
    if (outcome.ns >= 0) {
        std::cout << "  timing evaluate_request: " << outcome.ns << " ns over " << outcome.values
                  << " values\n";
    }
}

void scan_request(Output& out, const Place& place, const http_request::Request& r, bool timing) {
    // Checked before the library is called; the reason becomes the error message for this request
    // alone.
    if (!r.unusable.empty()) throw InputError{r.unusable};
    // The repaired method is for the report; the evaluation below gets the request with its
    // original bytes.
    const utf8::Repaired method = utf8::repair(r.method);
    const RequestOutcome outcome = evaluate_whole_request(r, timing);
    // A request its readers may read differently, or could not read whole, is one a host in
    // block mode refuses: the scan reports it as a finding of its own.
    if (outcome.tampering || !outcome.reasons.empty() || !outcome.limits_hit.empty()) out.flag();
    report_request(out, place, r, outcome, method.text);
}

}  // namespace

// Errors are handled at two levels: a source that cannot be read or parsed is skipped whole, while
// a request that fails leaves the other requests of its source to be scanned.
int run_scan(const ScanOptions& options, Output& out) {
    const std::vector<std::string> files = expand(options.sources, out);
    Progress progress(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& file = files[i];
        progress.show(i + 1, file);
        std::vector<http_request::Request> requests;
        try {
            requests = read_requests(file);
        } catch (const InputError& e) {
            progress.clear();
            out.error(file, e.message);
            continue;
        }
        // The progress line has to be gone before results are printed, or they would land on the
        // same terminal line.
        progress.clear();
        for (std::size_t k = 0; k < requests.size(); ++k) {
            // A source of one request is named by itself; in an archive each request has its
            // number.
            Place place{file, k + 1};
            const std::string name = file == "-" ? "<stdin>" : file;
            // The second of three requests in a.har shows as "a.har #2"; a lone request in it
            // shows as "a.har".
            const std::string shown =
                requests.size() > 1 ? name + " #" + std::to_string(k + 1) : name;
            try {
                // JSON keeps source and request number as separate fields, so it gets the plain
                // file argument, "-" included. The text form has the number, or "<stdin>", already
                // worked into the name.
                if (out.json()) {
                    scan_request(out, place, requests[k], options.timing);
                } else {
                    Place human{shown, k + 1};
                    scan_request(out, human, requests[k], options.timing);
                }
            } catch (const InputError& e) {
                if (out.json()) {
                    out.error(file, e.message, k + 1);
                } else {
                    out.error(shown, e.message);
                }
            }
        }
    }
    return out.status();
}

}  // namespace cli
