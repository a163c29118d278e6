// Requests made to cost the library far more than their size: JSON bodies of texts that collide in
// a fixed hash, batches whose string vectors point every element at one string or at strings
// that overlap in one region, and grouped batches with timings whose response grows huge or
// cannot fit at all. The answers must stay
// exactly those of an ordinary request; the work and the memory must not multiply.
//
// Costs are compared as ratios of CPU time of this thread between two requests of the same size
// measured here, one ordinary and one hostile; the margins are wide (the faults multiply the cost
// by hundreds), so load on the machine and the sanitizer builds do not matter.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (g++ ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define HOSTILE_BATCH_HEAP_SANITIZER 1
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include "batch_generated.h"
#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

namespace fbs = vorelin_flatbuffers_batch;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<flatbuffers::Offset<flatbuffers::String>>;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The least CPU time of `runs` runs of `work`.
double cpu_time(const std::function<void()>& work, int runs = 3) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double start = thread_cpu_seconds();
        work();
        best = std::min(best, thread_cpu_seconds() - start);
    }
    return best;
}

Bytes finished(flatbuffers::FlatBufferBuilder& b) {
    return {b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize()};
}

struct Call {
    int32_t status = 0;
    Bytes response;
    std::string error;
};

Call call(decltype(&evaluate_input_batch) fn, const Bytes& request) {
    Call c;
    int32_t size = 0;
    uint8_t* out = nullptr;
    c.status = fn(request.data(), static_cast<uint32_t>(request.size()), &size, &out);
    if (c.status == 0 && out != nullptr) c.response.assign(out, out + size);
    if (c.status != 0) c.error = take_error();
    free_batch_result(out);
    return c;
}

// ---- JSON bodies ----

// The probe hash the per-body table of clean texts used: 64-bit FNV-1a, folded.
uint64_t fixed_hash(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    return h ^ (h >> 29);
}

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Distinct 8-letter texts whose fixed hash lands in the first 64 slots of a table of up to 32,768
// slots: under linear probing they pile up in one run, so each lookup walks all earlier ones.
std::vector<std::string> colliding_texts(size_t count) {
    std::vector<std::string> out;
    std::string text(8, 'a');
    for (uint64_t n = 0; out.size() < count; ++n) {
        uint64_t v = n;
        for (char& c : text) {
            c = kLetters[v % 36];
            v /= 36;
        }
        if ((fixed_hash(text) & 32767) < 64) out.push_back(text);
    }
    return out;
}

// Distinct 8-letter texts with the same first, middle and last letters: they all share one slot of
// the table's front array of texts met last. Letters only, like the random texts they are
// compared with: a "." would send them to rules the random texts never reach.
std::vector<std::string> same_ends_texts(size_t count) {
    std::vector<std::string> out;
    for (uint64_t n = 0; out.size() < count; ++n) {
        std::string text = "q...q..q";
        uint64_t v = n;
        for (size_t i : {1, 2, 3, 5, 6}) {
            text[i] = kLetters[v % 36];
            v /= 36;
        }
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> random_texts(size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> out(count, std::string(8, 'a'));
    for (auto& text : out) {
        for (char& c : text) c = kLetters[rng() % 36];
    }
    return out;
}

std::string json_array(const std::vector<std::string>& texts) {
    std::string body = "[";
    for (const auto& t : texts) body += (body.size() > 1 ? ",\"" : "\"") + t + '"';
    return body + "]";
}

uint64_t json_records(const std::string& body) {
    uint64_t count = 0;
    CEvalResult* results = nullptr;
    EXPECT_EQ(evaluate_json(body.c_str(), 1023, false, &count, &results), 0) << take_error();
    free_eval_result(results);
    return count;
}

TEST(HostileBatch, JsonTextsCollidingInAFixedHashCostLikeRandomTexts) {
    constexpr size_t kTexts = 16'000;
    const std::string random = json_array(random_texts(kTexts, 4));
    EXPECT_EQ(json_records(random), 0u);
    const double random_s = cpu_time([&] { json_records(random); });
    for (const auto& [name, texts] : {std::pair{"colliding", colliding_texts(kTexts)},
                                      std::pair{"same-ends", same_ends_texts(kTexts)}}) {
        const std::string colliding = json_array(texts);
        ASSERT_EQ(colliding.size(), random.size());
        EXPECT_EQ(json_records(colliding), 0u);
        const double colliding_s = cpu_time([&] { json_records(colliding); });
        EXPECT_LT(colliding_s, 3 * random_s + 0.005)
            << name << " texts: " << colliding_s << " s, random texts: " << random_s << " s";
    }
}

// ---- batches of aliased strings ----

// A text that several rules flag, in a long form that every rule reads to its end.
std::string attack_text(size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "q=1' OR '1'='1' -- <script>alert(1)</script> ../../etc/passwd; cat /etc/x | id ";
    }
    text.resize(size);
    return text;
}

const std::string kBadBot = "sqlmap/1.5.2#stable (http://sqlmap.org)";

// One request shape, built either with one string per value (`shared` false: every element its
// own copy) or with every repeat of a value pointing at one string.
struct Shape {
    std::vector<std::string> values;  // distinct values
    int repeats = 1;                  // references to each value, in a row
    uint64_t options = 0;             // eval_options
};

// Flat: each reference as a parameter value, as the value of a User-Agent header and as the value
// of an Accept header (names shared or not, like the values).
Bytes flat_request(const Shape& shape, bool shared) {
    flatbuffers::FlatBufferBuilder b;
    Strings values, keys;
    std::vector<uint64_t> types;
    const auto none = b.CreateString("");
    for (const std::string& v : shape.values) {
        const auto one = b.CreateString(v);
        const auto ua = b.CreateString("User-Agent");
        const auto accept = b.CreateString("Accept");
        for (int r = 0; r < shape.repeats; ++r) {
            values.push_back(shared ? one : b.CreateString(v));
            keys.push_back(none);
            types.push_back(9);
            values.push_back(shared ? one : b.CreateString(v));
            keys.push_back(shared ? ua : b.CreateString("User-Agent"));
            types.push_back(4);
            values.push_back(shared ? one : b.CreateString(v));
            keys.push_back(shared ? accept : b.CreateString("Accept"));
            types.push_back(4);
        }
    }
    const auto vv = b.CreateVector(values);
    const auto kv = b.CreateVector(keys);
    const auto tv = b.CreateVector(types);
    b.Finish(fbs::CreateInputBatch(b, vv, kv, tv, 1023, shape.options));
    return finished(b);
}

// Grouped: a parameter group, a header group (user-agent and accept pairs) and a JSON-value group
// that reuses the parameter group's vector when shared.
Bytes grouped_request(const Shape& shape, bool shared, bool timing = false) {
    flatbuffers::FlatBufferBuilder b;
    Strings params, headers;
    for (const std::string& v : shape.values) {
        const auto one = b.CreateString(v);
        const auto ua = b.CreateString("user-agent");
        const auto accept = b.CreateString("accept");
        for (int r = 0; r < shape.repeats; ++r) {
            params.push_back(shared ? one : b.CreateString(v));
            headers.push_back(shared ? ua : b.CreateString("user-agent"));
            headers.push_back(shared ? one : b.CreateString(v));
            headers.push_back(shared ? accept : b.CreateString("accept"));
            headers.push_back(shared ? one : b.CreateString(v));
        }
    }
    const auto p = b.CreateVector(params);
    const auto h = b.CreateVector(headers);
    Strings json_values;
    if (!shared) {
        for (const std::string& v : shape.values) {
            for (int r = 0; r < shape.repeats; ++r) json_values.push_back(b.CreateString(v));
        }
    }
    const auto j = shared ? p : b.CreateVector(json_values);
    const std::vector<flatbuffers::Offset<fbs::InputGroup>> groups = {
        fbs::CreateInputGroup(b, 9, p), fbs::CreateInputGroup(b, 4, h),
        fbs::CreateInputGroup(b, 6, j)};
    b.Finish(fbs::CreateGroupedInputBatch(b, 1023, shape.options, b.CreateVector(groups), timing));
    return finished(b);
}

size_t finding_count(const Call& c, bool grouped) {
    if (c.response.empty()) return 0;
    if (grouped) {
        const auto* f =
            flatbuffers::GetRoot<fbs::GroupedBatchResult>(c.response.data())->findings();
        return f == nullptr ? 0 : f->size();
    }
    return flatbuffers::GetRoot<fbs::BatchResult>(c.response.data())->findings()->size();
}

TEST(HostileBatch, AliasedStringsAnswerExactlyLikeCopies) {
    const std::vector<Shape> shapes = {
        {{attack_text(300), kBadBot, "plain", "", "__proto__", "text/html"}, 3, 0},
        {{attack_text(300), kBadBot, "1 OR 1=1", "$where", "a"}, 2, 1},  // worth-watching
        {{"x", "y"}, 1, 0},                                              // nothing repeated
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        for (const bool grouped : {false, true}) {
            SCOPED_TRACE("shape " + std::to_string(i) + (grouped ? " grouped" : " flat"));
            auto* fn = grouped ? evaluate_grouped_batch : evaluate_input_batch;
            const Bytes copies =
                grouped ? grouped_request(shapes[i], false) : flat_request(shapes[i], false);
            const Bytes aliased =
                grouped ? grouped_request(shapes[i], true) : flat_request(shapes[i], true);
            const Call expected = call(fn, copies);
            const Call got = call(fn, aliased);
            ASSERT_EQ(expected.status, 0) << expected.error;
            ASSERT_EQ(got.status, 0) << got.error;
            EXPECT_EQ(got.response, expected.response);
            if (i < 2) {
                EXPECT_GT(finding_count(got, grouped), 0u);
            }
        }
    }
}

TEST(HostileBatch, AliasedStringsBeforeABadInputFailAlike) {
    // The loop stops at the bad input type with the same message, however the strings before it
    // are shared.
    for (const bool shared : {false, true}) {
        flatbuffers::FlatBufferBuilder b;
        const auto one = b.CreateString(attack_text(100));
        Strings values = {one, shared ? one : b.CreateString(attack_text(100)), one};
        const auto vv = b.CreateVector(values);
        const auto tv = b.CreateVector(std::vector<uint64_t>{9, 9, 15});
        b.Finish(fbs::CreateInputBatch(b, vv, 0, tv, 1023, 0));
        const Call c = call(evaluate_input_batch, finished(b));
        EXPECT_EQ(c.status, -1);
        EXPECT_EQ(c.error, "Cannot convert input type!");
    }
}

TEST(HostileBatch, ReferencesToOneStringCostOneEvaluation) {
    constexpr int kRefs = 1000;
    const Shape one{{attack_text(16'000)}, 1, 0};
    const Shape many{{attack_text(16'000)}, kRefs, 0};
    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "grouped" : "flat");
        auto* fn = grouped ? evaluate_grouped_batch : evaluate_input_batch;
        const Bytes single = grouped ? grouped_request(one, true) : flat_request(one, true);
        const Bytes repeated = grouped ? grouped_request(many, true) : flat_request(many, true);
        ASSERT_EQ(call(fn, repeated).status, 0);
        const double single_s = cpu_time([&] { call(fn, single); });
        const double repeated_s = cpu_time([&] { call(fn, repeated); }, 1);
        // Evaluating the text again for each reference would cost about kRefs times as much; the
        // bound leaves room for the per-reference findings and a loaded machine.
        EXPECT_LT(repeated_s, 100 * single_s + 0.1)
            << "one reference: " << single_s << " s, " << kRefs << " references: " << repeated_s
            << " s";
    }
}

// ---- strings that overlap in one region of the buffer ----

// Little-endian, as FlatBuffers stores a string's length.
std::string le32(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

// A region of `units` units of 64 bytes: a length field (or four blanks), 59 bytes of an attack
// text, and a 0 byte, which ends every string that ends there. `lengths` names the units that
// hold a length and the length; the first `strings` of them (all by default) start the strings
// of the request. A length must end its string on a unit's last byte (64 k + 59 bytes) and be
// made of bytes below 128.
struct Region {
    std::string bytes;
    std::vector<uint32_t> at;  // where each string's length field lies in the region
};

Region region(size_t units, const std::vector<std::pair<size_t, uint32_t>>& lengths,
              size_t strings = SIZE_MAX) {
    const std::string text = attack_text(59);
    std::vector<std::string> heads(units, "    ");
    Region r;
    for (const auto& [unit, length] : lengths) {
        heads[unit] = le32(length);
        if (r.at.size() < strings) r.at.push_back(static_cast<uint32_t>(64 * unit));
    }
    for (size_t u = 0; u < units; ++u) r.bytes += heads[u] + text + '\0';
    return r;
}

// The texts of the region's strings.
std::vector<std::string> texts_of(const Region& r) {
    std::vector<std::string> texts;
    for (const uint32_t at : r.at) {
        uint32_t length = 0;
        for (int k = 3; k >= 0; --k) length = length << 8 | static_cast<uint8_t>(r.bytes[at + k]);
        texts.push_back(r.bytes.substr(at + 4, length));
    }
    return texts;
}

// The region's strings as parameter values, either pointing into one string that holds the
// region (`overlapping`) or each a string of its own.
Bytes region_request(const Region& r, bool overlapping, bool grouped) {
    flatbuffers::FlatBufferBuilder b;
    Strings values;
    if (overlapping) {
        // A string's offset counts from the end of the buffer: the one whose length field lies
        // at byte `at` of the region's text is that many bytes (and the region's own length)
        // nearer the end.
        const auto whole = b.CreateString(r.bytes);
        for (const uint32_t at : r.at) values.emplace_back(whole.o - 4 - at);
    } else {
        for (const std::string& t : texts_of(r)) values.push_back(b.CreateString(t));
    }
    const auto vv = b.CreateVector(values);
    if (grouped) {
        const std::vector<flatbuffers::Offset<fbs::InputGroup>> groups = {
            fbs::CreateInputGroup(b, 9, vv)};
        b.Finish(fbs::CreateGroupedInputBatch(b, 1023, 0, b.CreateVector(groups), false));
    } else {
        const auto tv = b.CreateVector(std::vector<uint64_t>(values.size(), 9));
        b.Finish(fbs::CreateInputBatch(b, vv, 0, tv, 1023, 0));
    }
    return finished(b);
}

TEST(HostileBatch, OverlappingStringsAnswerExactlyLikeCopies) {
    constexpr size_t kUnits = 64;
    // One text at every unit (each string starts inside the one before and holds the next ones'
    // lengths); suffixes of one text, all ending at the last unit; and strings of mixed lengths
    // that cross one another's ends.
    std::vector<std::pair<size_t, uint32_t>> same, suffixes, crossing;
    for (size_t u = 0; u + 9 <= kUnits; ++u) same.push_back({u, 64 * 8 + 59});
    for (size_t u = 0; u < kUnits; ++u) {
        const size_t k = kUnits - 1 - u;  // units after u
        if (k % 4 < 2) suffixes.push_back({u, static_cast<uint32_t>(64 * k + 59)});
    }
    for (size_t u = 0; u + 14 <= kUnits; u += 3) {
        crossing.push_back({u, static_cast<uint32_t>(64 * (u % 8 < 4 ? 4 : 13) + 59)});
    }
    for (const auto& [name, lengths] :
         {std::pair{"one text", same}, std::pair{"suffixes", suffixes},
          std::pair{"crossing", crossing}}) {
        const Region r = region(kUnits, lengths);
        for (const bool grouped : {false, true}) {
            SCOPED_TRACE(std::string(name) + (grouped ? " grouped" : " flat"));
            auto* fn = grouped ? evaluate_grouped_batch : evaluate_input_batch;
            const Call expected = call(fn, region_request(r, false, grouped));
            const Call got = call(fn, region_request(r, true, grouped));
            ASSERT_EQ(expected.status, 0) << expected.error;
            ASSERT_EQ(got.status, 0) << got.error;
            EXPECT_EQ(got.response, expected.response);
            EXPECT_GE(finding_count(got, grouped), lengths.size());
        }
    }
}

TEST(HostileBatch, OverlappingCopiesOfOneTextCostOneEvaluation) {
    // 2,000 strings, one at every unit of a region of 144 KB, each the same text of 16 KB (the
    // region repeats with the period of a unit): evaluating each would cost 2,000 times one.
    constexpr size_t kStrings = 2000;
    constexpr size_t kUnitsPerString = 257;
    constexpr uint32_t kLength = 64 * (kUnitsPerString - 1) + 59;
    std::vector<std::pair<size_t, uint32_t>> lengths;
    for (size_t u = 0; u < kStrings + kUnitsPerString; ++u) lengths.push_back({u, kLength});
    const Region many = region(kStrings + kUnitsPerString, lengths, kStrings);
    const Region one = region(kUnitsPerString,
                              std::vector<std::pair<size_t, uint32_t>>(
                                  lengths.begin(), lengths.begin() + kUnitsPerString),
                              1);
    for (const bool grouped : {false, true}) {
        SCOPED_TRACE(grouped ? "grouped" : "flat");
        auto* fn = grouped ? evaluate_grouped_batch : evaluate_input_batch;
        const Bytes single = region_request(one, true, grouped);
        const Bytes overlapping = region_request(many, true, grouped);
        const Call c = call(fn, overlapping);
        ASSERT_EQ(c.status, 0) << c.error;
        EXPECT_GE(finding_count(c, grouped), kStrings);
        const double single_s = cpu_time([&] { call(fn, single); });
        const double overlapping_s = cpu_time([&] { call(fn, overlapping); }, 1);
        // The bound leaves room for reading each string once (verification, comparing texts),
        // the per-string findings and a loaded machine.
        EXPECT_LT(overlapping_s, 100 * single_s + 0.1)
            << "one string: " << single_s << " s, " << kStrings << " overlapping: " << overlapping_s
            << " s";
    }
}

// ---- runaway grouped responses ----

// Bytes the allocator has handed out and not had back.
size_t heap_in_use() {
#if defined(HOSTILE_BATCH_HEAP_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

TEST(HostileBatch, AThreadGivesBackTheMemoryOfAHugeResponse) {
    // References to one short attack text: tens of megabytes of findings (flat) or of timings
    // (grouped) from a request of a few hundred kilobytes.
    const Shape findings_shape{{attack_text(100)}, 20'000, 0};
    const Shape timings_shape{{"a"}, 50'000, 0};
    const Shape small_shape{{attack_text(100)}, 2, 0};
    struct Case {
        const char* name;
        decltype(&evaluate_input_batch) fn;
        Bytes small;
        Bytes huge;
    };
    const std::vector<Case> cases = {
        {"flat findings", evaluate_input_batch, flat_request(small_shape, true),
         flat_request(findings_shape, true)},
        {"grouped timings", evaluate_grouped_batch, grouped_request(small_shape, true, true),
         grouped_request(timings_shape, true, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = 0, after = 0, response = 0;
        std::thread([&] {
            call(c.fn, c.small);  // the thread's state exists from here on
            before = heap_in_use();
            Call big = call(c.fn, c.huge);
            EXPECT_EQ(big.status, 0) << big.error;
            response = big.response.size();
            Bytes().swap(big.response);
            after = heap_in_use();
        }).join();
        if (before == 0 && after == 0) GTEST_SKIP() << "no heap statistics on this platform";
        EXPECT_GT(response, size_t{16} << 20);
        // The response was handed out and freed; what the thread still holds for the next call
        // is bounded, not the size of the largest response it ever built.
        EXPECT_LT(after, before + (size_t{12} << 20))
            << "heap in use: " << before << " before, " << after << " after a response of "
            << response << " bytes";
    }
}

// Groups of parameter values that all reuse one vector of `refs` offsets to a 1-byte string.
Bytes shared_vector_request(size_t groups, size_t refs, bool timing, bool bad_last_string) {
    flatbuffers::FlatBufferBuilder b(refs * 4 + 1024);
    const auto a = b.CreateString("a");
    Strings inputs(refs, a);
    if (bad_last_string) inputs.back() = b.CreateString("\xff");
    const auto vec = b.CreateVector(inputs);
    std::vector<flatbuffers::Offset<fbs::InputGroup>> list;
    for (size_t g = 0; g < groups; ++g) list.push_back(fbs::CreateInputGroup(b, 9, vec));
    b.Finish(fbs::CreateGroupedInputBatch(b, 1023, 0, b.CreateVector(list), timing));
    return finished(b);
}

TEST(HostileBatch, AResponseBoundToPassTwoGigabytesIsRefusedBeforeTheWork) {
    // 16 million inputs x 10 rules with timings: at least 16 bytes per timing entry, more than
    // 2 GiB, from a 4 MB request.
    constexpr size_t kGroups = 16, kRefs = 1'000'000;
    const Bytes request = shared_vector_request(kGroups, kRefs, true, false);
    Call refused;
    const double refused_s = cpu_time([&] { refused = call(evaluate_grouped_batch, request); }, 1);
    EXPECT_EQ(refused.status, -1);
    EXPECT_EQ(refused.error, "cannot grow buffer beyond 2 gigabytes");

    // Reading the request costs what it costs: the same request with its very last string broken
    // is read to its end and refused by verification.
    const Bytes broken = shared_vector_request(kGroups, kRefs, true, true);
    Call unverified;
    const double verify_s = cpu_time([&] { unverified = call(evaluate_grouped_batch, broken); }, 1);
    EXPECT_EQ(unverified.status, -1);
    EXPECT_NE(unverified.error.find("invalid UTF-8"), std::string::npos) << unverified.error;
    // Doing the work would cost seconds per million inputs (16 million here); a refusal costs
    // about one reading of the request. The bound is loose so that sanitizer builds and a loaded
    // machine keep it, yet orders of magnitude below the work.
    EXPECT_LT(refused_s, 10 * verify_s + 2.0)
        << "refused after " << refused_s << " s; verification alone takes " << verify_s << " s";
}

}  // namespace
