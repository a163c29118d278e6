// evaluate_request on arbitrary request parts with every limit small, then the request sink checks
// (SQL, command line, HTML) on a text taken from the same bytes: the reader, the evaluation of its
// values and the value indexes end to end.
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"

namespace {

// The next field: the bytes up to "\x01\x02" (or the end).
std::string_view next_field(std::string_view& rest) {
    const std::size_t at = rest.find("\x01\x02");
    const std::string_view field = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 2);
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    TessarynRequestOptions options{};
    options.max_body_bytes = 1 + data[0];
    options.max_values = 1 + (data[1] & 63);
    options.max_depth = 1 + (data[2] & 15);
    options.max_label_bytes = 1 + data[3];
    options.prefer_worth_watching = data[2] >> 7;
    std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::string_view method = next_field(rest), target = next_field(rest);
    const std::string_view content_type = next_field(rest), head = next_field(rest);
    const std::string_view body = rest;

    std::vector<TessarynHeader> headers;
    headers.push_back({"Content-Type", 12, content_type.data(), content_type.size()});
    std::string_view lines = head;
    while (!lines.empty()) {
        const std::size_t nl = lines.find('\n');
        const std::string_view line = lines.substr(0, nl);
        lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        headers.push_back({name.data(), name.size(), value.data(), value.size()});
    }
    const TessarynRequestParts parts{method.data(), method.size(),  target.data(),
                                     target.size(), headers.data(), headers.size(),
                                     body.data(),   body.size(),    -1};
    TessarynRequest* request = nullptr;
    const TessarynRequestResult* result = nullptr;
    fuzz_support::check(evaluate_request(&parts, &options, &request, &result) == 0);
    fuzz_support::check(result->value_count <= options.max_values);
    for (uint64_t i = 0; i < result->finding_count; ++i) {
        const TessarynRequestFinding& f = result->findings[i];
        // A label may hold the NUL of a name: it is ended by one, its length is label_len.
        fuzz_support::check(std::strlen(f.label) <= f.label_len && f.label[f.label_len] == '\0');
        fuzz_support::check(vorelin::platform::utf8::is_valid({f.label, f.label_len}));
        fuzz_support::check(vorelin::platform::utf8::is_valid({f.value, f.value_len}));
        fuzz_support::check(f.value_index <= result->value_count);
    }
    if (result->reasons != nullptr) fuzz_support::check(result->flags & TESSARYN_REQUEST_AMBIGUOUS);

    // The body's valid UTF-8 prefix as the text reaching a sink: it holds many of the values.
    const std::string text(
        fuzz_support::utf8_prefix(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    const std::string sink = text.c_str();
    const uint64_t chars = vorelin::platform::utf8::char_count(sink);
    for (int kind = 0; kind < 3; ++kind) {
        TessarynRequestSinkResult* hit = nullptr;
        const int32_t status =
            kind == 0   ? check_request_sql_query(request, data[0] & 7, sink.c_str(), &hit)
            : kind == 1 ? check_request_cmd_query(request, sink.c_str(), &hit)
                        : check_request_html_query(request, sink.c_str(), &hit);
        fuzz_support::check(status == 0);
        if (hit != nullptr) {
            fuzz_support::check(hit->start_index < hit->boundary_overrun_index &&
                                hit->boundary_overrun_index < hit->end_index &&
                                hit->end_index <= chars && hit->value_index < result->value_count);
            free_check_query_sink_result(hit);
        }
    }
    free_request(request);
    fuzz_support::drain_last_error();
    return 0;
}
