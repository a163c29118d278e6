// evaluate_request and free_request: a whole request read, evaluated and kept in a handle for the
// request's sink checks.
#include "c_api/request/request_handle.hpp"

#include <cstring>

#include "c_api/conversions.hpp"
#include "c_api/eval_result.hpp"
#include "c_api/export_frame.hpp"
#include "core/evaluation/input_analysis/request.hpp"
#include "platform/small_vector.hpp"
#include "request/reader.hpp"

namespace tessaryn_c::input_tracing::request {
namespace {

namespace evaluation = vorelin::evaluation::input_analysis::request_evaluation;
namespace reading = vorelin::request;

// The view borrows the host's memory and copies nothing. Null with length 0 is an empty argument;
// null with length 5 fails, for example with "body was null".
std::string_view bytes_arg(const char* data, uint64_t len, std::string_view name) {
    if (data == nullptr && len != 0) vorelin::fail(std::string(name) + " was null");
    if (len == 0) return {};
    return {data, static_cast<std::size_t>(len)};
}

// Zero in a field means "keep the default", so a host that sets only max_depth to 8 changes the
// depth and nothing else. A limit of zero therefore cannot be requested.
reading::Limits limits_of(const TessarynRequestOptions* o) {
    reading::Limits limits;
    if (o == nullptr) return limits;
    if (o->max_body_bytes != 0) limits.body_bytes = o->max_body_bytes;
    if (o->max_values != 0) limits.values = o->max_values;
    if (o->max_depth != 0) limits.depth = o->max_depth;
    if (o->max_label_bytes != 0) limits.label_bytes = o->max_label_bytes;
    return limits;
}

// The two out pointers are written last, after every step that can throw, so a failed call leaves
// them as the host had them.
int32_t evaluate(const TessarynRequestParts* parts, const TessarynRequestOptions* options,
                 TessarynRequest** out_request, const TessarynRequestResult** out_result) {
    VORELIN_ASSERT(parts != nullptr, "!parts.is_null()");
    VORELIN_ASSERT(out_request != nullptr, "!out_request.is_null()");
    VORELIN_ASSERT(out_result != nullptr, "!out_result.is_null()");
    // A mask of 0, like null options, selects all rules rather than none.
    std::uint64_t mask = options != nullptr && options->rules_mask != 0
                             ? options->rules_mask
                             : std::uint64_t{TESSARYN_ALL_RULES};
    // Exclusions apply after that default, so they also narrow "all rules". A mask of 3 with 1
    // excluded leaves 2; a mask of 1 with 1 excluded leaves 0, which the next check rejects.
    if (options != nullptr) mask &= ~options->excluded_rules;
    conversions::rules_mask_arg(mask, "Failed evaluate_request");
    // Only the lowest bit counts: 1 and 3 turn the preference on, 2 leaves it off.
    const bool prefer = options != nullptr && (options->prefer_worth_watching & 1) != 0;

    // A request's usual headers fit without an allocation.
    vorelin::platform::SmallVector<reading::Header, 32> headers;
    if (parts->headers == nullptr && parts->header_count != 0) vorelin::fail("headers was null");
    for (uint64_t i = 0; i < parts->header_count; ++i) {
        const TessarynHeader& h = parts->headers[i];
        headers.push_back({bytes_arg(h.name, h.name_len, "header name"),
                           bytes_arg(h.value, h.value_len, "header value")});
    }
    std::vector<std::string_view> excluded;
    if (options != nullptr && options->excluded_name_count != 0) {
        if (options->excluded_names == nullptr) vorelin::fail("excluded_names was null");
        for (uint64_t i = 0; i < options->excluded_name_count; ++i) {
            const TessarynText& t = options->excluded_names[i];
            excluded.push_back(bytes_arg(t.data, t.len, "excluded name"));
        }
    }
    // These views point into host memory and serve only during this call; what must outlive it has
    // to be kept in the handle.
    reading::Parts in;
    in.method = bytes_arg(parts->method, parts->method_len, "method");
    in.target = bytes_arg(parts->target, parts->target_len, "target");
    in.headers = std::span<const reading::Header>(headers.data(), headers.size());
    in.body = bytes_arg(parts->body, parts->body_len, "body");
    // A negative total leaves body_total at its default, while 0 is passed on as a real total.
    if (parts->body_total_len >= 0) in.body_total = static_cast<uint64_t>(parts->body_total_len);

    // The unique_ptr frees the half-built handle if a later step throws. The reading is filled in
    // place, inside the object the host will receive.
    auto handle = std::make_unique<TessarynRequest>();
    vorelin::request::reader::read(in, limits_of(options), excluded, handle->reading);
    // The handle needs its own copy of the method, since in.method borrows the host's bytes.
    // Invalid UTF-8 is repaired before it is kept.
    handle->method =
        handle->reading.arena.keep(vorelin::platform::utf8::is_valid(in.method)
                                       ? std::string(in.method)
                                       : vorelin::platform::utf8::repair(in.method).text);
    // Findings refer to values by their index in this reading, so fill_result has to run against
    // the same, unchanged one.
    const auto found = evaluation::evaluate(handle->reading, handle->method, mask, prefer);
    // The result is a member of the handle and points into it, so it stays valid only until
    // free_request. Its address is taken before release() empties the unique_ptr.
    handle->fill_result(found);
    *out_result = &handle->result;
    *out_request = handle.release();
    // Zero means the evaluation ran, with or without findings; the host reads finding_count for
    // the outcome.
    return 0;
}

}  // namespace
}  // namespace tessaryn_c::input_tracing::request

// Builds the C result out of pointers into the handle's own storage. Meant to run once per handle:
// reasons are appended to, so a second run would repeat them.
void TessarynRequest::fill_result(
    const std::vector<vorelin::evaluation::input_analysis::request_evaluation::RequestFinding>&
        found) {
    namespace evaluation = vorelin::evaluation::input_analysis::request_evaluation;
    // Sized once up front, because result.findings will point at this buffer and a later resize
    // could move it.
    findings.resize(found.size());
    std::string_view joined;
    // Starts at the index that marks the method, which never reaches the label branch, so the
    // first value finding always joins its label.
    std::uint32_t joined_index = evaluation::METHOD_FINDING;
    for (std::size_t i = 0; i < found.size(); ++i) {
        TessarynRequestFinding& f = findings[i];
        f = TessarynRequestFinding{};
        if (found[i].value_index == evaluation::METHOD_FINDING) {
            f.label = "method";
            f.label_len = 6;
            f.value = method.empty() ? "" : method.data();
            f.value_len = method.size();
            // The method has no entry among the values, so it gets the index one past the last:
            // with 5 values, numbered 0 to 4, it is 5.
            f.value_index = reading.values.size();
        } else {
            const vorelin::request::Value& v = reading.values[found[i].value_index];
            // Labels are joined for the values with findings only, once per value.
            if (found[i].value_index != joined_index) {
                const vorelin::request::Label& l = v.label;
                joined = reading.arena.keep({l.head, l.name, l.tail});
                // Only the latest label is remembered. Indexes 4, 4, 7 join twice; 4, 7, 4 would
                // join three times, still with correct labels.
                joined_index = found[i].value_index;
            }
            // An empty label becomes "" so that the host gets a non-null pointer with length 0.
            f.label = joined.empty() ? "" : joined.data();
            f.label_len = joined.size();
            f.value = v.text.data();
            f.value_len = v.text.size();
            f.value_index = found[i].value_index;
            f.repaired = v.repaired ? 1 : 0;
        }
        tessaryn_c::eval_result::to_c_record(found[i].result, f.verdict);
    }
    // Two reasons "a" and "b" become "a; b".
    for (const std::string& reason : reading.ambiguities) {
        if (!reasons.empty()) reasons += "; ";
        reasons += reason;
    }
    result.findings = findings.empty() ? nullptr : findings.data();
    result.finding_count = findings.size();
    result.value_count = reading.values.size();
    result.flags = (reading.ambiguous() ? TESSARYN_REQUEST_AMBIGUOUS : 0) |
                   (reading.truncated() ? TESSARYN_REQUEST_TRUNCATED : 0) |
                   (reading.repaired ? TESSARYN_REQUEST_REPAIRED : 0);
    result.limits_hit = reading.limits_hit;
    // Taken after the last append, since growing the string can move its buffer. Null tells the
    // host there are no reasons.
    result.reasons = reasons.empty() ? nullptr : reasons.c_str();
}

extern "C" int32_t evaluate_request(const TessarynRequestParts* parts,
                                    const TessarynRequestOptions* options,
                                    TessarynRequest** out_request,
                                    const TessarynRequestResult** out_result) {
    return tessaryn_c::panic_error::frame(tessaryn_c::panic_error::rows::evaluate_request, [&] {
        return tessaryn_c::input_tracing::request::evaluate(parts, options, out_request,
                                                            out_result);
    });
}

// Also ends the life of the result, labels and values reached through the handle, so no other use
// of it may be running or follow. Null is accepted and does nothing.
extern "C" int32_t free_request(TessarynRequest* request) {
    delete request;
    return 0;
}
