// The requests of the whole-request benchmarks: the minimal GET and the 2 KB JSON POST of
// bench/python, a form of 100,000 short values with a 563-character statement, a search whose
// values a 50 KB page reflects, and the grouped batch a host built of a request's values before
// the library read requests.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch_generated.h"
#include "request/reader.hpp"
#include "tessaryn_c.h"

namespace bench_http {

namespace fbs = vorelin_flatbuffers_batch;

struct Request {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

inline const std::vector<std::pair<std::string, std::string>> kHeaders = {
    {"Host", "127.0.0.1"}, {"User-Agent", "wrk"}, {"Accept", "*/*"}};

// The JSON of bench/python's POST: 26 items of an order, cut to 25 when over 2 KB.
inline std::string post_body(int items) {
    std::string body = "{\"items\": [";
    for (int i = 0; i < items; ++i) {
        if (i) body += ", ";
        body += "{\"id\": " + std::to_string(i) + ", \"name\": \"item number " + std::to_string(i) +
                "\", \"tags\": [\"alpha\", \"beta\"], \"price\": 9.5}";
    }
    return body + "], \"note\": \"an ordinary order\"}";
}

inline Request minimal() {
    return {"GET", "/min", kHeaders, ""};
}

inline Request post() {
    Request r{"POST", "/post", kHeaders, post_body(26)};
    if (r.body.size() > 2048) r.body = post_body(25);
    r.headers.emplace_back("Content-Type", "application/json");
    r.headers.emplace_back("Content-Length", std::to_string(r.body.size()));
    return r;
}

// The handle of one evaluation, released at the end of the scope.
struct Evaluated {
    TessarynRequest* handle = nullptr;
    const TessarynRequestResult* result = nullptr;
    std::vector<TessarynHeader> headers;

    explicit Evaluated(const Request& r) {
        for (const auto& [n, v] : r.headers)
            headers.push_back({n.data(), n.size(), v.data(), v.size()});
        const TessarynRequestParts parts{r.method.data(), r.method.size(), r.target.data(),
                                         r.target.size(), headers.data(),  headers.size(),
                                         r.body.data(),   r.body.size(),   -1};
        if (evaluate_request(&parts, nullptr, &handle, &result) != 0) std::abort();
    }
    ~Evaluated() { free_request(handle); }
};

// The grouped batch a host built of the same values: the reader's own values, consecutive
// values of one input type in one group, header values with their names.
inline std::vector<std::uint8_t> grouped_of(const Request& r) {
    std::vector<vorelin::request::Header> headers;
    for (const auto& [n, v] : r.headers) headers.push_back({n, v});
    vorelin::request::Parts parts{r.method, r.target, headers, r.body, std::nullopt};
    vorelin::request::Reading reading;
    vorelin::request::reader::read(parts, {}, {}, reading);
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<fbs::InputGroup>> groups;
    std::vector<std::string> inputs;
    std::uint64_t type = 0;
    const auto flush = [&] {
        if (!inputs.empty()) {
            groups.push_back(fbs::CreateInputGroup(b, type, b.CreateVectorOfStrings(inputs)));
        }
        inputs.clear();
    };
    for (const vorelin::request::Value& v : reading.values) {
        const auto t = static_cast<std::uint64_t>(v.kind);
        if (t != type) flush();
        type = t;
        if (v.kind == vorelin::request::Kind::HeaderValue) inputs.emplace_back(v.header_name());
        inputs.emplace_back(v.text);
    }
    flush();
    b.Finish(fbs::CreateGroupedInputBatch(b, TESSARYN_ALL_RULES, 0, b.CreateVector(groups), false));
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

// A 563-character statement against a form of 100,000 values "a=co": the first check of the
// request builds the value index; every later one scans the statement once.
inline Request many_values() {
    Request r{"POST", "/comments", {{"Content-Type", "application/x-www-form-urlencoded"}}, ""};
    for (int i = 0; i < 50000; ++i) r.body += "a=co&";
    r.body += "who=bob%27%20OR%20%271%27%3D%271";
    return r;
}

inline std::string statement() {
    const std::string head = "SELECT id, author, body FROM comments WHERE ";
    const std::string tail = "author = 'bob' OR '1'='1'";
    std::string q = head;
    while (q.size() + 21 + tail.size() <= 563) q += "body LIKE '%co%' AND ";
    q.append(563 - q.size() - tail.size(), ' ');
    return q + tail;
}

// A search results page of about `bytes` bytes (style, a script with strings, a form, rows of a
// table) reflecting the ten values of reflected() that hold markup characters, each where it
// stays one token: text, quoted attribute values, a script string.
inline std::string html_page(std::size_t bytes) {
    std::string p =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Results for O'Brien &amp; Sons</title>\n<style>\n";
    for (int i = 0; i < 40; ++i) {
        p += ".c" + std::to_string(i) +
             " { margin: 0 4px; padding: 2px; color: #333; font: 14px/1.4 sans-serif; }\n";
    }
    p += "</style>\n<script>\nvar config = {\"sort\": \"price:asc\", \"city\": \"St. John's\"};\n";
    for (int i = 0; i < 30; ++i) {
        p += "function f" + std::to_string(i) +
             "(a, b) { if (a / 2 > b) { return 'x' + a; } return \"it's \" + b; }\n";
    }
    p += "</script></head>\n<body class=\"search\">\n<form action=\"/search\" method=\"get\">"
         "<input name=\"q\" value=\"O'Brien & Sons\"><input name=\"tag\" value=\"a>b\">"
         "<select name=\"sort\"><option selected>price:asc</option></select></form>\n"
         "<p class=\"summary\">Results for O'Brien & Sons in St. John's, sizes M=38, colour "
         "\"navy\", price < 100, tag a>b, (new) items, campaign mail:2024, Tom & Jerry.</p>\n"
         "<table class=\"results\">\n";
    for (int row = 0; p.size() + 600 < bytes; ++row) {
        const std::string n = std::to_string(row);
        p += "<tr class=\"row c" + std::to_string(row % 40) + "\"><td><a href=\"/item/" + n +
             "?ref=mail:2024\">Item " + n + "</a></td><td title=\"sorted by price:asc\">" +
             std::to_string(10 + row % 90) + ".99</td><td>In stock near St. John's</td><td>" +
             "<img src=\"/img/" + n + ".jpg\" alt=\"Item " + n +
             "\" width=\"64\" height=\"64\"></td><td><!-- row " + n + " --></td></tr>\n";
    }
    p += "</table>\n<p>Tom & Jerry (new) &copy; 2024</p>\n</body></html>\n";
    p.append(bytes > p.size() ? bytes - p.size() : 0, ' ');
    return p;
}

// The request of that page: ten values with markup characters, and two without.
inline Request reflected() {
    return {"GET",
            "/search?q=O%27Brien+%26+Sons&city=St.+John%27s&sort=price%3Aasc&size=M%3D38"
            "&color=%22navy%22&max=%3C+100&tag=a%3Eb&fresh=%28new%29&ref=mail%3A2024"
            "&who=Tom+%26+Jerry&page=2&lang=en",
            kHeaders, ""};
}

}  // namespace bench_http
