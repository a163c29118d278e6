// Hostile arguments at every export, as a host under attack would pass them: null pointers,
// broken UTF-8, 10 MB values and JSON nested a million deep. Each call must end in a verdict or
// in its failure value with a message for the thread, and whatever it hands out is freed here
// (the sanitizer build's leak checker sees anything left over).
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "batch_generated.h"
#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

// How one call ended: whether it returned its failure value, and the message it left.
struct Outcome {
    bool failed = false;
    std::string message;
};

// The non-null sentinels below must survive a failed call: out-parameters are written only on
// success.
CEvalResult* const kUntouchedResults = reinterpret_cast<CEvalResult*>(uintptr_t{0x10});
constexpr uint64_t kUntouchedCount = 777;

using EvalCall = std::function<int32_t(uint64_t*, CEvalResult**)>;

// Runs an evaluation export with real out-parameters and frees what it hands out.
Outcome eval(const EvalCall& call) {
    take_error();
    uint64_t count = kUntouchedCount;
    CEvalResult* results = kUntouchedResults;
    const int32_t status = call(&count, &results);
    Outcome out{status == -1, take_error()};
    if (status == 0) {
        EXPECT_EQ(count == 0, results == nullptr) << "a count of 0 comes with a null array";
        for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(results[i].matches[63], 0);
        free_eval_result(results);
    } else {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(count, kUntouchedCount);
        EXPECT_EQ(results, kUntouchedResults);
    }
    return out;
}

template <class Record>
Outcome sink(const std::function<int32_t(Record**)>& call) {
    take_error();
    Record* const untouched = reinterpret_cast<Record*>(uintptr_t{0x20});
    Record* record = untouched;
    const int32_t status = call(&record);
    Outcome out{status == -1, take_error()};
    if (status == 0) {
        free_check_query_sink_result(record);
    } else {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(record, untouched);
    }
    return out;
}

Outcome sql_check(uint32_t index, uint32_t len, uint32_t db, const char* query) {
    return sink<SqliSinkResult>([&](SqliSinkResult** out) {
        return check_sql_injection_query(index, len, db, query, out);
    });
}

Outcome cmd_check(uint32_t index, uint32_t len, const char* command) {
    return sink<CmdiSinkResult>(
        [&](CmdiSinkResult** out) { return check_cmd_injection_query(index, len, command, out); });
}

Outcome html_check(uint32_t index, uint32_t len, const char* html) {
    return sink<HtmlSinkResult>(
        [&](HtmlSinkResult** out) { return check_html_injection_query(index, len, html, out); });
}

namespace fbs = vorelin_flatbuffers_batch;
using Bytes = std::vector<uint8_t>;
using BatchExport = decltype(&evaluate_input_batch);

// Runs a batch export on `request`; a response must be a whole message of the export's response
// table, and is freed.
Outcome batch(BatchExport fn, const uint8_t* request, size_t size) {
    take_error();
    uint8_t* const untouched = reinterpret_cast<uint8_t*>(uintptr_t{0x30});
    int32_t out_size = -7;
    uint8_t* out = untouched;
    const int32_t status = fn(request, static_cast<uint32_t>(size), &out_size, &out);
    Outcome result{status == -1, take_error()};
    if (status == 0) {
        EXPECT_EQ(out_size == 0, out == nullptr);
        if (out != nullptr) {
            flatbuffers::Verifier verifier(out, static_cast<size_t>(out_size));
            EXPECT_TRUE(fn == &evaluate_input_batch
                            ? verifier.VerifyBuffer<fbs::BatchResult>(nullptr)
                            : verifier.VerifyBuffer<fbs::GroupedBatchResult>(nullptr));
        }
        free_batch_result(out);
    } else {
        EXPECT_EQ(status, -1);
        EXPECT_EQ(out_size, -7);
        EXPECT_EQ(out, untouched);
    }
    return result;
}
Outcome batch(BatchExport fn, const Bytes& request) {
    return batch(fn, request.data(), request.size());
}

auto texts(flatbuffers::FlatBufferBuilder& b, const std::vector<std::string>& list) {
    std::vector<flatbuffers::Offset<flatbuffers::String>> offsets;
    for (const std::string& t : list) offsets.push_back(b.CreateString(t.data(), t.size()));
    return b.CreateVector(offsets);
}

Bytes finish(flatbuffers::FlatBufferBuilder& b) {
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// A flat batch of parameter values and header name/value pairs (keys are used for type 4 only).
Bytes flat_request(const std::vector<std::string>& values, const std::vector<std::string>& keys,
                   const std::vector<uint64_t>& types, uint64_t options = 0) {
    flatbuffers::FlatBufferBuilder b;
    const auto v = texts(b, values);
    const auto k = texts(b, keys);
    const auto t = b.CreateVector(types);
    b.Finish(fbs::CreateInputBatch(b, v, k, t, TESSARYN_ALL_RULES, options));
    return finish(b);
}

struct Group {
    uint64_t type;
    std::vector<std::string> inputs;
};

Bytes grouped_request(const std::vector<Group>& groups, bool timing, uint64_t options = 0) {
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<fbs::InputGroup>> offsets;
    for (const Group& g : groups) {
        offsets.push_back(fbs::CreateInputGroup(b, g.type, texts(b, g.inputs)));
    }
    b.Finish(fbs::CreateGroupedInputBatch(b, TESSARYN_ALL_RULES, options, b.CreateVector(offsets),
                                          timing));
    return finish(b);
}

// For the exports whose failure value is also a possible answer (-1, false).
template <class F>
Outcome plain(F&& call, decltype(call()) failure_value) {
    take_error();
    const auto result = call();
    std::string message = take_error();
    return {result == failure_value && !message.empty(), std::move(message)};
}

// A directory that does not exist: init_with_options then fails after its argument checks,
// leaving logging undecided for the rest of the process.
constexpr const char* kMissingDir = "/nonexistent/tessaryn-hostile-input";

// Every text argument of every export, with a value that reaches the export's real work.
struct TextArgument {
    const char* name;
    std::string valid;
    std::function<Outcome(const char*)> call;
    // True when broken UTF-8 in this argument must fail the call; false where the export falls
    // back to a default instead (the level texts).
    bool utf8_required;
};

std::vector<TextArgument> text_arguments() {
    auto eval_with = [](auto export_call) {
        return [export_call](const char* text) {
            return eval([&](uint64_t* n, CEvalResult** r) { return export_call(text, n, r); });
        };
    };
    return {
        {"evaluate_input input", "1' OR '1'='1' --",
         eval_with([](const char* t, uint64_t* n, CEvalResult** r) {
             return evaluate_input(t, TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_ALL_RULES, false, n,
                                   r);
         }),
         true},
        {"evaluate_json input", R"({"q":"1' or 1=1 --","p":"../../etc/passwd"})",
         eval_with([](const char* t, uint64_t* n, CEvalResult** r) {
             return evaluate_json(t, TESSARYN_ALL_RULES, false, n, r);
         }),
         true},
        {"evaluate_urlencoded input", "q=1%27+or+1%3D1--&p=..%2F..%2Fetc%2Fpasswd",
         eval_with([](const char* t, uint64_t* n, CEvalResult** r) {
             return evaluate_urlencoded(t, TESSARYN_ALL_RULES, false, n, r);
         }),
         true},
        {"evaluate_header_input header_name", "User-Agent",
         eval_with([](const char* t, uint64_t* n, CEvalResult** r) {
             return evaluate_header_input(t, "sqlmap/1.4", TESSARYN_ALL_RULES, false, n, r);
         }),
         true},
        {"evaluate_header_input header_value", "sqlmap/1.4 ' or 1=1 --",
         eval_with([](const char* t, uint64_t* n, CEvalResult** r) {
             return evaluate_header_input("User-Agent", t, TESSARYN_ALL_RULES, false, n, r);
         }),
         true},
        {"check_sql_injection_query sql_query", "SELECT * FROM t WHERE a = 'x' OR 1=1 --'",
         [](const char* t) { return sql_check(29, 12, TESSARYN_DB_MYSQL, t); }, true},
        {"check_cmd_injection_query cmd_text", "ls -la /tmp; cat /etc/passwd",
         [](const char* t) { return cmd_check(12, 16, t); }, true},
        {"check_html_injection_query html", "<p>Hello <img src=x onerror=alert(1)></p>",
         [](const char* t) { return html_check(9, 28, t); }, true},
        {"get_index_of_chained_command cmd_text", "ls /tmp; id",
         [](const char* t) { return plain([&] { return get_index_of_chained_command(t); }, -1); },
         true},
        {"does_command_contain_dangerous_path cmd_text", "cat /etc/passwd",
         [](const char* t) {
             return plain([&] { return does_command_contain_dangerous_path(t); }, false);
         },
         true},
        {"does_file_path_bypass_security path_text", "../../etc/passwd",
         [](const char* t) {
             return plain([&] { return does_file_path_bypass_security(t, false); }, false);
         },
         true},
        {"is_method_tampering method", "PROPFIND",
         [](const char* t) { return plain([&] { return is_method_tampering(t); }, false); }, true},
        {"init_with_options log_dir", kMissingDir,
         [](const char* t) {
             return plain([&] { return init_with_options(false, t, "warn"); }, -1);
         },
         true},
        {"init_with_options log_level", "debug",
         [](const char* t) {
             return plain([&] { return init_with_options(false, kMissingDir, t); }, -1);
         },
         false},
        {"evaluate_input_batch input_values", "1' OR '1'='1' --",
         [](const char* t) {
             return batch(evaluate_input_batch, flat_request({t, "x"}, {"Accept", "Referer"},
                                                             {TESSARYN_INPUT_PARAMETER_VALUE, 4}));
         },
         true},
        {"evaluate_input_batch input_keys", "User-Agent",
         [](const char* t) {
             return batch(evaluate_input_batch,
                          flat_request({"sqlmap/1.4"}, {t}, {TESSARYN_INPUT_HEADER_VALUE}));
         },
         true},
        {"evaluate_grouped_batch inputs", "<script>alert(1)</script>",
         [](const char* t) {
             return batch(evaluate_grouped_batch,
                          grouped_request({{9, {"ok"}}, {4, {"Referer", t}}}, false));
         },
         true},
        {"evaluate_grouped_batch header name", "User-Agent",
         [](const char* t) {
             return batch(evaluate_grouped_batch, grouped_request({{4, {t, "sqlmap/1.4"}}}, true));
         },
         true},
        {"change_log_settings log_level", "info",
         [](const char* t) { return plain([&] { return change_log_settings(false, t); }, -1); },
         false},
    };
}

TEST(HostileInput, InvalidUtf8AtFirstMiddleAndLastByteOfEveryTextArgument) {
    // A byte that is never UTF-8, a continuation byte with no lead, and a lead byte whose
    // sequence is cut short by the next byte or by the end.
    const unsigned char bad_bytes[] = {0xFF, 0x80, 0xE2};
    for (const TextArgument& arg : text_arguments()) {
        const size_t n = arg.valid.size();
        for (const size_t at : {size_t{0}, n / 2, n - 1}) {
            for (const unsigned char bad : bad_bytes) {
                std::string text = arg.valid;
                text[at] = static_cast<char>(bad);
                const Outcome out = arg.call(text.c_str());
                const std::string where = std::string(arg.name) + ", byte " + std::to_string(at) +
                                          " = " + std::to_string(bad);
                if (arg.utf8_required) {
                    EXPECT_TRUE(out.failed) << where;
                    EXPECT_NE(out.message.find("utf-8"), std::string::npos)
                        << where << ": " << out.message;
                } else if (out.failed) {
                    EXPECT_FALSE(out.message.empty()) << where;
                }
            }
        }
        // The unbroken text passes the argument checks (a level text never fails them).
        const Outcome out = arg.call(arg.valid.c_str());
        EXPECT_EQ(out.message.find("utf-8"), std::string::npos) << arg.name << ": " << out.message;
    }
}

TEST(HostileInput, NullForEveryPointerArgument) {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    const char* attack = "1' OR '1'='1' --";
    struct Row {
        const char* what;
        std::function<Outcome()> call;
        const char* message;  // the exact message where one is fixed, else any non-empty one
    };
    const Row rows[] = {
        {"evaluate_input input",
         [&] {
             return eval([&](uint64_t* n, CEvalResult** r) {
                 return evaluate_input(nullptr, 9, 1023, false, n, r);
             });
         },
         "assertion failed: !input.is_null()"},
        {"evaluate_input out_count",
         [&] {
             return plain([&] { return evaluate_input(attack, 9, 1023, false, nullptr, &results); },
                          -1);
         },
         ""},
        {"evaluate_input out_results",
         [&] {
             return plain([&] { return evaluate_input(attack, 9, 1023, false, &count, nullptr); },
                          -1);
         },
         ""},
        {"evaluate_json input",
         [&] {
             return eval([&](uint64_t* n, CEvalResult** r) {
                 return evaluate_json(nullptr, 1023, false, n, r);
             });
         },
         "assertion failed: !input.is_null()"},
        {"evaluate_json out_count",
         [&] {
             return plain(
                 [&] {
                     return evaluate_json(R"({"q":"1' or 1=1 --"})", 1023, false, nullptr,
                                          &results);
                 },
                 -1);
         },
         ""},
        {"evaluate_json out_results",
         [&] {
             return plain(
                 [&] {
                     return evaluate_json(R"({"q":"1' or 1=1 --"})", 1023, false, &count, nullptr);
                 },
                 -1);
         },
         ""},
        {"evaluate_urlencoded input",
         [&] {
             return eval([&](uint64_t* n, CEvalResult** r) {
                 return evaluate_urlencoded(nullptr, 1023, false, n, r);
             });
         },
         "assertion failed: !input.is_null()"},
        {"evaluate_urlencoded out_count",
         [&] {
             return plain(
                 [&] {
                     return evaluate_urlencoded("q=1%27+or+1%3D1--", 1023, false, nullptr,
                                                &results);
                 },
                 -1);
         },
         ""},
        {"evaluate_urlencoded out_results",
         [&] {
             return plain(
                 [&] {
                     return evaluate_urlencoded("q=1%27+or+1%3D1--", 1023, false, &count, nullptr);
                 },
                 -1);
         },
         ""},
        {"evaluate_header_input header_name",
         [&] {
             return eval([&](uint64_t* n, CEvalResult** r) {
                 return evaluate_header_input(nullptr, "sqlmap/1.4", 1023, false, n, r);
             });
         },
         "assertion failed: !header_name.is_null()"},
        {"evaluate_header_input header_value",
         [&] {
             return eval([&](uint64_t* n, CEvalResult** r) {
                 return evaluate_header_input("User-Agent", nullptr, 1023, false, n, r);
             });
         },
         "assertion failed: !header_value.is_null()"},
        {"evaluate_header_input out_count",
         [&] {
             return plain(
                 [&] {
                     return evaluate_header_input("User-Agent", "sqlmap/1.4", 1023, false, nullptr,
                                                  &results);
                 },
                 -1);
         },
         ""},
        {"evaluate_header_input out_results",
         [&] {
             return plain(
                 [&] {
                     return evaluate_header_input("User-Agent", "sqlmap/1.4", 1023, false, &count,
                                                  nullptr);
                 },
                 -1);
         },
         ""},
        {"check_sql_injection_query sql_query", [&] { return sql_check(0, 1, 2, nullptr); },
         "sql_query was null"},
        {"check_sql_injection_query out_result",
         [&] {
             return plain(
                 [&] {
                     return check_sql_injection_query(
                         29, 12, 2, "SELECT * FROM t WHERE a = 'x' OR 1=1 --'", nullptr);
                 },
                 -1);
         },
         ""},
        {"check_cmd_injection_query cmd_text", [&] { return cmd_check(0, 1, nullptr); },
         "cmd_text was null"},
        {"check_cmd_injection_query out_result",
         [&] {
             return plain([&] { return check_cmd_injection_query(5, 8, "echo x; id", nullptr); },
                          -1);
         },
         ""},
        {"check_html_injection_query html", [&] { return html_check(0, 1, nullptr); },
         "html was null"},
        {"check_html_injection_query out_result",
         [&] {
             return plain([&] { return check_html_injection_query(3, 3, "<p><b></p>", nullptr); },
                          -1);
         },
         ""},
        {"get_index_of_chained_command cmd_text",
         [&] { return plain([&] { return get_index_of_chained_command(nullptr); }, -1); },
         "cmd_text was null"},
        {"does_command_contain_dangerous_path cmd_text",
         [&] { return plain([&] { return does_command_contain_dangerous_path(nullptr); }, false); },
         "cmd_text was null"},
        {"does_file_path_bypass_security path_text",
         [&] {
             return plain([&] { return does_file_path_bypass_security(nullptr, true); }, false);
         },
         "path_text was null"},
        {"is_method_tampering method",
         [&] { return plain([&] { return is_method_tampering(nullptr); }, false); },
         "input was null"},
        {"init_with_options log_dir",
         [&] { return plain([&] { return init_with_options(true, nullptr, "debug"); }, -1); },
         "assertion failed: !log_dir.is_null()"},
    };
    const Bytes flat = flat_request({attack}, {}, {TESSARYN_INPUT_PARAMETER_VALUE});
    const Bytes grouped = grouped_request({{9, {attack}}}, true);
    int32_t out_size = 0;
    uint8_t* out = nullptr;
    const struct {
        const char* name;
        BatchExport fn;
        const Bytes& request;
    } batches[] = {{"evaluate_input_batch", evaluate_input_batch, flat},
                   {"evaluate_grouped_batch", evaluate_grouped_batch, grouped}};
    std::vector<Row> batch_rows;
    for (const auto& e : batches) {
        const auto size = static_cast<uint32_t>(e.request.size());
        batch_rows.push_back({e.name, [&, e] { return batch(e.fn, nullptr, 16); },
                              "assertion failed: !buffer.is_null()"});
        batch_rows.push_back(
            {e.name,
             [&, e, size] {
                 return plain([&] { return e.fn(e.request.data(), size, nullptr, &out); }, -1);
             },
             ""});
        batch_rows.push_back(
            {e.name,
             [&, e, size] {
                 return plain([&] { return e.fn(e.request.data(), size, &out_size, nullptr); }, -1);
             },
             ""});
        batch_rows.push_back(
            {e.name,
             [&, e] { return plain([&] { return e.fn(nullptr, 0, nullptr, nullptr); }, -1); },
             "assertion failed: !buffer.is_null()"});
    }
    std::vector<const Row*> all;
    for (const Row& row : rows) all.push_back(&row);
    for (const Row& row : batch_rows) all.push_back(&row);
    for (const Row* each : all) {
        const Row& row = *each;
        const Outcome out = row.call();
        EXPECT_TRUE(out.failed) << row.what;
        if (row.message[0] != '\0') {
            EXPECT_EQ(out.message, row.message) << row.what;
        } else {
            EXPECT_FALSE(out.message.empty()) << row.what;
        }
    }

    // Null is allowed for the level texts (the default level is used) and for the pointers the
    // free functions take; these must not fail for the null itself.
    const Outcome level = plain([] { return init_with_options(false, kMissingDir, nullptr); }, -1);
    EXPECT_EQ(level.message.find("log_level"), std::string::npos) << level.message;
    const Outcome relevel = plain([] { return change_log_settings(true, nullptr); }, -1);
    EXPECT_EQ(relevel.message.find("log_level"), std::string::npos) << relevel.message;
    EXPECT_EQ(free_eval_result(nullptr), 0);
    EXPECT_EQ(free_batch_result(nullptr), 0);
    EXPECT_EQ(free_check_query_sink_result(nullptr), 0);
    _deallocate(nullptr, 0);

    // The last-error reader refuses null buffers and keeps the error for a later read.
    EXPECT_FALSE(plain([] { return is_method_tampering(nullptr); }, false).message.empty());
    is_method_tampering(nullptr);
    char buffer[256];
    EXPECT_EQ(last_error_message(nullptr, 256, buffer, 256), -1);
    EXPECT_EQ(last_error_message(buffer, 256, nullptr, 256), -1);
    EXPECT_EQ(last_error_message(nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(take_error(), "input was null");
}

// `unit` written `n` times.
std::string repeat(std::string_view unit, size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// `unit` repeated up to exactly `bytes` bytes (units are ASCII, so any cut is valid UTF-8).
std::string repeat_to(std::string_view unit, size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() + unit.size() <= bytes) text += unit;
    text.append(unit.substr(0, bytes - text.size()));
    return text;
}

constexpr size_t kTenMegabytes = 10 * 1024 * 1024;

// Benign text, and text packed with what every rule and tokenizer reacts to: quotes, comments,
// tags, operators, escapes, traversal, brackets that never close.
const std::string& benign_10mb() {
    static const std::string text = repeat_to("lorem ipsum dolor sit amet 12345 ", kTenMegabytes);
    return text;
}
const std::string& hostile_10mb() {
    static const std::string text = repeat_to(
        "1' OR '1'='1' -- /* <script>alert(1)</script> ; cat /etc/passwd | id && `x` $(y) "
        "..\\../%2e%2e/ {\"$where\":1} __proto__ [a \"b\\\" ^& <!-- &#x3c; \\u003c ",
        kTenMegabytes);
    return text;
}

// The text as a JSON string, quotes and backslashes escaped.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

TEST(HostileInput, TenMegabyteValuesAtEveryTextExport) {
    for (const std::string* value : {&benign_10mb(), &hostile_10mb()}) {
        const char* v = value->c_str();
        for (const uint64_t type : {TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_INPUT_HEADER_VALUE,
                                    TESSARYN_INPUT_MULTIPART_NAME, TESSARYN_INPUT_METHOD}) {
            for (const bool prefer : {false, true}) {
                const Outcome out = eval([&](uint64_t* n, CEvalResult** r) {
                    return evaluate_input(v, type, TESSARYN_ALL_RULES, prefer, n, r);
                });
                EXPECT_FALSE(out.failed) << out.message;
            }
        }
        const std::string string = json_string(*value);
        const std::string json = "{" + string + ":[" + string + "]}";
        const Outcome body = eval([&](uint64_t* n, CEvalResult** r) {
            return evaluate_json(json.c_str(), TESSARYN_ALL_RULES, false, n, r);
        });
        EXPECT_FALSE(body.failed) << body.message;
        const std::string form = "k=" + *value + "&" + *value + "=v";
        EXPECT_FALSE(eval([&](uint64_t* n, CEvalResult** r) {
                         return evaluate_urlencoded(form.c_str(), TESSARYN_ALL_RULES, false, n, r);
                     }).failed);
        for (const char* name : {"User-Agent", "Accept", "Referer"}) {
            EXPECT_FALSE(eval([&](uint64_t* n, CEvalResult** r) {
                             return evaluate_header_input(name, v, TESSARYN_ALL_RULES, false, n, r);
                         }).failed);
        }
        EXPECT_FALSE(eval([&](uint64_t* n, CEvalResult** r) {
                         return evaluate_header_input(v, "x", TESSARYN_ALL_RULES, false, n, r);
                     }).failed);
        const auto half = static_cast<uint32_t>(value->size() / 2);
        for (uint32_t db = 1; db <= 7; ++db) {
            EXPECT_FALSE(sql_check(half, half, db, v).failed) << db;
        }
        EXPECT_FALSE(cmd_check(half, half, v).failed);
        EXPECT_FALSE(cmd_check(0, UINT32_MAX, v).failed);
        EXPECT_FALSE(html_check(half, half, v).failed);
        EXPECT_FALSE(html_check(0, UINT32_MAX, v).failed);
        take_error();
        get_index_of_chained_command(v);
        does_command_contain_dangerous_path(v);
        does_file_path_bypass_security(v, false);
        does_file_path_bypass_security(v, true);
        EXPECT_TRUE(is_method_tampering(v));
        EXPECT_EQ(take_error(), "");

        const Outcome flat =
            batch(evaluate_input_batch,
                  flat_request({*value, *value}, {"", "Referer"},
                               {TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_INPUT_HEADER_VALUE}));
        EXPECT_FALSE(flat.failed) << flat.message;
        const Outcome grouped =
            batch(evaluate_grouped_batch,
                  grouped_request({{9, {*value}}, {4, {"User-Agent", *value}}}, true));
        EXPECT_FALSE(grouped.failed) << grouped.message;
    }
}

// Every prefix of a valid request and every single-bit corruption of it, through both exports
// (each also gets the other's request shape): a verdict or a clean failure, never a crash, a read
// outside the buffer or a leak.
TEST(HostileInput, TruncatedAndBitFlippedBatchRequests) {
    const Bytes flat =
        flat_request({"1' OR '1'='1' --", "sqlmap/1.4", "<svg onload=alert(1)>", "__proto__"},
                     {"", "User-Agent", "Accept", ""},
                     {TESSARYN_INPUT_PARAMETER_VALUE, TESSARYN_INPUT_HEADER_VALUE,
                      TESSARYN_INPUT_HEADER_VALUE, TESSARYN_INPUT_JSON_KEY},
                     1);
    const Bytes grouped = grouped_request({{9, {"; cat /etc/passwd", "ok"}},
                                           {4, {"User-Agent", "sqlmap/1.4", "Accept", "*/*"}},
                                           {10, {"../../etc/passwd"}}},
                                          true);
    ASSERT_FALSE(batch(evaluate_input_batch, flat).failed);
    ASSERT_FALSE(batch(evaluate_grouped_batch, grouped).failed);
    size_t calls = 0, failures = 0;
    for (const Bytes* request : {&flat, &grouped}) {
        for (const BatchExport fn : {&evaluate_input_batch, &evaluate_grouped_batch}) {
            auto check = [&](const Bytes& bytes, const std::string& what) {
                const Outcome out = batch(fn, bytes);
                ++calls;
                if (out.failed) {
                    ++failures;
                    EXPECT_FALSE(out.message.empty()) << what;
                }
            };
            for (size_t n = 1; n < request->size(); ++n) {
                // An exact-size copy, so that a read past the cut is a read past the block.
                check(Bytes(request->begin(), request->begin() + static_cast<long>(n)),
                      "prefix of " + std::to_string(n) + " bytes");
            }
            for (size_t bit = 0; bit < request->size() * 8; ++bit) {
                Bytes bytes = *request;
                bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
                check(bytes, "bit " + std::to_string(bit) + " flipped");
            }
        }
    }
    EXPECT_GT(failures, 0u);
    EXPECT_LT(failures, calls);
}

TEST(HostileInput, JsonNestedAMillionDeep) {
    constexpr size_t kDepth = 1'000'000;
    const std::string open_arrays(kDepth, '['), close_arrays(kDepth, ']');
    std::string objects;
    for (size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
    const std::string close_objects(kDepth, '}');
    struct Case {
        const char* what;
        std::string body;
        uint64_t mask;
        bool fails;
    };
    const Case cases[] = {
        {"arrays", open_arrays + close_arrays, TESSARYN_ALL_RULES, false},
        {"arrays around an attack", open_arrays + "\"1' or '1'='1' --\"" + close_arrays,
         TESSARYN_ALL_RULES, false},
        // A million keys on the path of the innermost value.
        {"objects", objects + "\"1' or '1'='1' --\"" + close_objects, TESSARYN_RULE_SQL_INJECTION,
         false},
        {"arrays never closed", open_arrays, TESSARYN_ALL_RULES, true},
        {"objects never closed", objects + "1", TESSARYN_RULE_SQL_INJECTION, true},
        {"one bracket too many", open_arrays + close_arrays + "]", TESSARYN_ALL_RULES, true},
        {"mismatched at the bottom", open_arrays + "}" + close_arrays, TESSARYN_ALL_RULES, true},
    };
    for (const Case& c : cases) {
        const Outcome out = eval([&](uint64_t* n, CEvalResult** r) {
            return evaluate_json(c.body.c_str(), c.mask, false, n, r);
        });
        EXPECT_EQ(out.failed, c.fails) << c.what << ": " << out.message;
        if (c.fails) {
            EXPECT_EQ(out.message.rfind("Failed evaluate_input: ParseError", 0), 0)
                << c.what << ": " << out.message;
        }
    }
}

// ---- cost of the body readers ----

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The least CPU time of three calls.
double body_cpu_seconds(const std::function<void()>& call) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = thread_cpu_seconds();
        call();
        best = std::min(best, thread_cpu_seconds() - start);
    }
    return best;
}

// Shapes that make a reader, or the rules behind it, do the most per byte: each body four times
// longer costs about four times as much (the bound leaves room for a loaded machine and the
// allocator, not for a square).
TEST(HostileInput, BodyReadersStayLinearOnEveryShape) {
    // A body of one string: `head`, then `unit` n times.
    const auto one_string = [](std::string_view head, std::string_view unit, size_t n) {
        return "[\"" + std::string(head) + repeat(unit, n) + "\"]";
    };
    const auto distinct_keys = [](size_t n) {
        std::string body = "{";
        for (size_t i = 0; i < n; ++i) body += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
        return body + "}";
    };
    struct Shape {
        const char* what;
        std::function<std::string(size_t)> body;
        bool json;
    };
    const Shape shapes[] = {
        {"deep arrays", [&](size_t n) { return std::string(n, '[') + std::string(n, ']'); }, true},
        {"deep objects",
         [&](size_t n) { return repeat("{\"a\":", n) + "\"v\"" + std::string(n, '}'); }, true},
        {"empty strings", [&](size_t n) { return "[\"\"" + repeat(",\"\"", n) + "]"; }, true},
        {"distinct keys", distinct_keys, true},
        {"one string of escapes", [&](size_t n) { return "[\"" + repeat("\\n\\u0041", n) + "\"]"; },
         true},
        // Strings read sixteen bytes at a time: an escape at the end of every block, and strings
        // one byte short of a block.
        {"an escape closing every block",
         [&](size_t n) { return "[\"" + repeat("aaaaaaaaaaaaaaa\\\"", n) + "\"]"; }, true},
        {"strings of fifteen bytes",
         [&](size_t n) { return "[\"123456789012345\"" + repeat(",\"123456789012345\"", n) + "]"; },
         true},
        {"blanks and byte order marks",
         [&](size_t n) { return "[" + repeat(" \xef\xbb\xbf\t", n) + "1]"; }, true},
        {"unclosed at the end", [&](size_t n) { return "[" + repeat("1,", n) + "1"; }, true},
        {"tiny fields", [&](size_t n) { return repeat("a&", n); }, false},
        {"empty pairs", [&](size_t n) { return repeat("=&", n); }, false},
        {"broken escapes", [&](size_t n) { return "q=" + repeat("%", n); }, false},
        {"one value of escapes", [&](size_t n) { return "q=" + repeat("%41+", n); }, false},
        // Plain runs are copied sixteen bytes at a time: a blank closing every block, and fields
        // one byte short of a block.
        {"a blank closing every block",
         [&](size_t n) { return "q=" + repeat("aaaaaaaaaaaaaaa+", n); }, false},
        {"fields of fifteen bytes", [&](size_t n) { return repeat("123456789012345&", n); }, false},
        // One string of the reflected-XSS keywords, after the characters their checks need, so
        // that every occurrence is checked and none fires: each check looks at what follows its
        // keyword, never at the whole rest of the text.
        {"a string of function names", [&](size_t n) { return one_string("(a) ", "open ", n); },
         true},
        {"a string of event handlers", [&](size_t n) { return one_string("=", "onload ", n); },
         true},
        {"a string of style properties", [&](size_t n) { return one_string("(:)", "src ", n); },
         true},
        {"a string of imports", [&](size_t n) { return one_string("@;", "@import ", n); }, true},
        {"a string of functions", [&](size_t n) { return one_string("{()}", "function ", n); },
         true},
        {"a string of arrows", [&](size_t n) { return one_string("{=>}", "=> ", n); }, true},
        {"a string of data URLs", [&](size_t n) { return one_string(":/", "data: ", n); }, true},
        {"a string of keywords among other rules' characters",
         [&](size_t n) { return one_string("(a) {} = : / @ ' ; | & $( -- ", "open data: ", n); },
         true},
        {"a string of event handlers after a letter outside ASCII",
         [&](size_t n) { return one_string("\xc3\xa9=", "onload ", n); }, true},
    };
    constexpr size_t kSmall = 50'000;
    for (const Shape& shape : shapes) {
        const std::string small = shape.body(kSmall), large = shape.body(4 * kSmall);
        const auto cost = [&](const std::string& body) {
            return body_cpu_seconds([&] {
                eval([&](uint64_t* n, CEvalResult** r) {
                    return shape.json
                               ? evaluate_json(body.c_str(), TESSARYN_ALL_RULES, false, n, r)
                               : evaluate_urlencoded(body.c_str(), TESSARYN_ALL_RULES, false, n, r);
                });
            });
        };
        const double small_s = cost(small), large_s = cost(large);
        EXPECT_LT(large_s, 10 * small_s + 0.02)
            << shape.what << ": " << small_s << " s for " << small.size() << " bytes, " << large_s
            << " s for " << large.size();
    }
}

// Values that give the SQL rule a window at nearly every character, each window leaving several
// expressions after the literals (searched together), and none matching: each value four times
// longer costs about four times as much, ASCII or not.
TEST(HostileInput, AttackLikeValuesWithManyWindowsStayLinear) {
    const char* units[] = {
        "'select ( create'",
        "+union.select+from'",
        "\"update\xc3\xa9insert\"(",
        "1;2;))..'",
        // The bytes a break-out is made of that make none or one: digits with no ";" after them,
        // a single run of ")", single ")" and ".", and characters of other scripts before ";"
        // that are no digits.
        "0123456789012345678901234567890.",
        ")))))))))))))))",  // one run of ")" the length of the value
        ")0)1)2.3.4)5)6.7.8)9",
        "\xc3\xa9;\xe4\xb8\x80;0",
        // Long stretches without a break-out between the windows, and keyword prefixes that the
        // XSS keyword search follows and drops at every step.
        "'selectselectselectselectselectselectselectselectselectselect",
        "onmouseovonmouseovjavascripconstructor.prototyp=<(",
        // Command separators at every step, each followed by blanks or by letters that no
        // command of the chained-operator expression begins with (its lead screen looks at all).
        "; \t;\n\r$( ${ ` | &\f",
        ";oj|xy&vo`yo$(jo${xo",
        // The same for expressions that open with words: each word followed by blanks and no
        // "(", and words cut short.
        "if \t\n;while function\teval\r;for ",
        "whilwhilfunctiofunctioevaFunctio",
        // Every character of the command rule's short beginnings ("net", "ps", ...) and none of
        // them, so that its quick none reads the whole value before the literal scan does.
        "nte cs sp rge ",
        "NtE\xc3\xa9Cs\xc3\xa9sP\xc3\xa9RgE ",
    };
    constexpr size_t kSmall = 2'000;
    for (const char* unit : units) {
        const std::string small = repeat(unit, kSmall), large = repeat(unit, 4 * kSmall);
        const auto cost = [&](const std::string& value) {
            return body_cpu_seconds([&] {
                eval([&](uint64_t* n, CEvalResult** r) {
                    return evaluate_input(value.c_str(), TESSARYN_INPUT_PARAMETER_VALUE,
                                          TESSARYN_ALL_RULES, false, n, r);
                });
            });
        };
        const double small_s = cost(small), large_s = cost(large);
        EXPECT_LT(large_s, 10 * small_s + 0.02)
            << unit << ": " << small_s << " s for " << small.size() << " bytes, " << large_s
            << " s for " << large.size();
    }
}

}  // namespace
