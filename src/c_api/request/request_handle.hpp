// The request handle: the reading of one request (its values own their bytes), the result handed
// to the host, and the indexes of its values for the sink checks, each built when first asked for.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/evaluation/input_analysis/request.hpp"
#include "core/evaluation/input_analysis/request_sinks.hpp"
#include "request/reading.hpp"
#include "tessaryn_c.h"

struct TessarynRequest {
    vorelin::request::Reading reading;
    std::string_view method;
    std::vector<TessarynRequestFinding> findings;
    std::string reasons;
    TessarynRequestResult result{};

    void fill_result(
        const std::vector<vorelin::evaluation::input_analysis::request_evaluation::RequestFinding>&
            found);

    // Most requests reach no sink: the index is built by the first sink check, once, whichever
    // thread asks.
    const vorelin::evaluation::input_analysis::request_sinks::ValueIndex& value_index() const {
        std::call_once(index_once_, [this] {
            index_ =
                std::make_unique<vorelin::evaluation::input_analysis::request_sinks::ValueIndex>(
                    reading);
        });
        return *index_;
    }

    // The values that could change HTML, for the HTML check: fewer than all, built the same way
    // by the first HTML check.
    const vorelin::evaluation::input_analysis::request_sinks::ValueIndex& markup_value_index()
        const {
        std::call_once(markup_index_once_, [this] {
            markup_index_ =
                std::make_unique<vorelin::evaluation::input_analysis::request_sinks::ValueIndex>(
                    reading, vorelin::evaluation::input_analysis::request_sinks::Values::Markup);
        });
        return *markup_index_;
    }

private:
    mutable std::once_flag index_once_;
    mutable std::unique_ptr<vorelin::evaluation::input_analysis::request_sinks::ValueIndex> index_;
    mutable std::once_flag markup_index_once_;
    mutable std::unique_ptr<vorelin::evaluation::input_analysis::request_sinks::ValueIndex>
        markup_index_;
};
