// check_html_injection_query on arbitrary HTML, and the tokenizer's reading of every span checked
// against its invariants: boundaries inside the text and increasing, a break-out's boundary
// strictly inside its span and the boundary before it not after the span's start.
#include "core/evaluation/rules/reflected_xss/html_sink.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const std::string html = fuzz_support::c_string(data + 2, size - 2);
    const uint32_t index = data[0] % (html.size() + 2);
    const uint32_t len = data[1] % (html.size() + 2);
    HtmlSinkResult* result = nullptr;
    if (check_html_injection_query(index, len, html.c_str(), &result) == 0 && result != nullptr) {
        fuzz_support::check(result->start_index == index && result->end_index == index + len);
        fuzz_support::check(result->start_index < result->boundary_overrun_index &&
                            result->boundary_overrun_index < result->end_index &&
                            result->input_boundary_index <= result->start_index);
    }
    free_check_query_sink_result(result);
    fuzz_support::drain_last_error();

    // Any bytes, NUL included, straight into the reading.
    namespace html_sink = vorelin::evaluation::rules::reflected_xss::html_sink;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    const html_sink::HtmlReading reading(bytes);
    const auto& b = reading.boundaries();
    for (size_t i = 0; i < b.size(); ++i) {
        fuzz_support::check(b[i] < bytes.size() && (i == 0 || b[i - 1] < b[i]));
    }
    for (uint64_t start = data[0] % 8; start < bytes.size(); start += 1 + data[1] % 16) {
        if (const auto hit = reading.breakout(start, start + 1 + data[0] % 32)) {
            fuzz_support::check(hit->start_index < hit->boundary_overrun_index &&
                                hit->boundary_overrun_index < hit->end_index &&
                                hit->input_boundary_index <= hit->start_index);
        }
    }
    return 0;
}
