// The two batch exports driven as a host drives them: requests built with the generated
// builders, responses read with the generated readers and released with free_batch_result.
#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch_generated.h"
#include "support/last_error.hpp"
#include "tessaryn_c.h"

namespace {

namespace fbs = vorelin_flatbuffers_batch;
using Bytes = std::vector<std::uint8_t>;
using Strings = std::vector<std::string>;

// The offsets are gathered first because a FlatBufferBuilder cannot start one object while another
// is open: each string must be finished before the vector that refers to it is begun.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> strings(
    flatbuffers::FlatBufferBuilder& b, const Strings& texts) {
    std::vector<flatbuffers::Offset<flatbuffers::String>> offsets;
    for (const auto& t : texts) offsets.push_back(b.CreateString(t));
    return b.CreateVector(offsets);
}

// One input type with the texts that carry it. For the header group the texts alternate name and
// value, so six entries make three evaluated inputs.
struct Group {
    std::uint64_t type;
    Strings inputs;
};

// One request as a host packs it: parameters, cookies, header pairs, path.
Bytes grouped_request(const std::vector<Group>& groups, std::uint64_t rules, bool timing) {
    flatbuffers::FlatBufferBuilder b;
    std::vector<flatbuffers::Offset<fbs::InputGroup>> offsets;
    for (const auto& g : groups) {
        // The string vector is an argument, so it is finished before CreateInputGroup opens its
        // table; building it inside the table would break the builder's rule against nesting.
        offsets.push_back(fbs::CreateInputGroup(b, g.type, strings(b, g.inputs)));
    }
    // The 0 is the options value, and `rules` is a bit mask with one bit per rule.
    b.Finish(fbs::CreateGroupedInputBatch(b, rules, 0, b.CreateVector(offsets), timing));
    // The bytes are copied out because the builder owns its buffer and releases it on return.
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// `types` runs parallel to `values`: entry i gives the input type of text i. Both vectors are
// finished before the request table that refers to them is opened.
Bytes flat_request(const Strings& values, const std::vector<std::uint64_t>& types,
                   std::uint64_t rules) {
    flatbuffers::FlatBufferBuilder b;
    const auto v = strings(b, values);
    const auto t = b.CreateVector(types);
    // The first 0 is a null offset, which leaves the vector of keys out of the request; the last
    // is the options value.
    b.Finish(fbs::CreateInputBatch(b, v, 0, t, rules, 0));
    return Bytes(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

// Calls an export; on success the response (empty when there is none), freed by the host.
struct Call {
    int32_t status = 0;
    Bytes response;
    bool null_out = false;
};

// Checks the output contract on every call, so each test that goes through here covers it too. A
// success must write both outputs, and a failure must write neither.
Call call(decltype(&evaluate_input_batch) fn, const Bytes& request) {
    Call c;
    // A size no response can have, so a value left unwritten shows up in the checks below.
    int32_t size = -7;
    uint8_t* out = reinterpret_cast<uint8_t*>(&c);  // must be overwritten on success
    c.status = fn(request.data(), static_cast<uint32_t>(request.size()), &size, &out);
    if (c.status == 0) {
        c.null_out = out == nullptr;
        // The copy has to come before free_batch_result, since the tests read the response long
        // after the library's buffer is gone.
        if (out != nullptr) c.response.assign(out, out + size);
        EXPECT_EQ(free_batch_result(out), 0);
        // A null response and a size of 0 must come together; one without the other fails here.
        EXPECT_EQ(c.null_out, size == 0);
    } else {
        EXPECT_EQ(size, -7);  // untouched
        EXPECT_EQ(out, reinterpret_cast<uint8_t*>(&c));
    }
    return c;
}

// Ten evaluated inputs in all. The text at index 2 of group 0 is the one the tests expect rule 512
// to report.
const std::vector<Group> kRequest = {
    {9, {"1", "en-US", "__proto__", "price_asc"}},
    {2, {"abc123", "light"}},
    {4, {"Host", "example.com", "Accept", "text/html", "X-Trace", "t-1"}},
    {10, {"/shop/items"}},
};

TEST(BatchAbi, GroupedRoundTrip) {
    // 1023 is 2^10 - 1, so the ten lowest bits are set and ten rules run.
    const Call c = call(evaluate_grouped_batch, grouped_request(kRequest, 1023, true));
    ASSERT_EQ(c.status, 0) << take_error();
    // The response is verified before GetRoot, which itself checks nothing and would follow bad
    // offsets.
    flatbuffers::Verifier verifier(c.response.data(), c.response.size());
    ASSERT_TRUE(verifier.VerifyBuffer<fbs::GroupedBatchResult>(nullptr));
    const auto* result = flatbuffers::GetRoot<fbs::GroupedBatchResult>(c.response.data());

    // Ten timings per evaluated input: 4 + 2 + 3 pairs + 1.
    ASSERT_NE(result->timings(), nullptr);
    EXPECT_EQ(result->timings()->size(), 10u * 10u);
    // The first ten entries run from the lowest rule bit, 1, to the highest, 512 (2^9).
    EXPECT_EQ(result->timings()->Get(0)->rule_type(), 1u);
    EXPECT_EQ(result->timings()->Get(9)->rule_type(), 512u);

    ASSERT_NE(result->findings(), nullptr);
    bool proto = false;
    // Other rules may report findings as well, so the wanted one is searched for by rule, group
    // and input instead of by position. `proto` makes the test fail if the loop never meets it.
    for (const auto* f : *result->findings()) {
        if (f->rule_type() == 512 && f->group_index() == 0 && f->input_index() == 2) {
            proto = true;
            EXPECT_EQ(f->input_type(), 9u);
            EXPECT_EQ(f->score(), 90.0);
            ASSERT_EQ(f->matches()->size(), 1u);
            EXPECT_EQ(f->matches()->Get(0)->str(), "PROTO-POLLUTION-1");
        }
    }
    EXPECT_TRUE(proto);
}

TEST(BatchAbi, FlatRoundTrip) {
    // With rule 512 alone, "hello" yields nothing and "__proto__" one finding, whose index of 1
    // shows that it counts inputs, not findings.
    const Call c = call(evaluate_input_batch, flat_request({"hello", "__proto__"}, {9, 9}, 512));
    ASSERT_EQ(c.status, 0) << take_error();
    flatbuffers::Verifier verifier(c.response.data(), c.response.size());
    ASSERT_TRUE(verifier.VerifyBuffer<fbs::BatchResult>(nullptr));
    const auto* findings = flatbuffers::GetRoot<fbs::BatchResult>(c.response.data())->findings();
    ASSERT_EQ(findings->size(), 1u);
    EXPECT_EQ(findings->Get(0)->input_index(), 1u);
    EXPECT_EQ(findings->Get(0)->rule_type(), 512u);

    // Finding nothing is a success with a null response, not an empty table.
    const Call none = call(evaluate_input_batch, flat_request({"hello"}, {9}, 512));
    EXPECT_EQ(none.status, 0);
    EXPECT_TRUE(none.null_out);
}

TEST(BatchAbi, ArgumentFailures) {
    int32_t size = -7;
    uint8_t* out = nullptr;
    const uint8_t byte = 0;
    for (auto* fn : {evaluate_input_batch, evaluate_grouped_batch}) {
        // Both buffer arguments are bad here, and the message shows that the pointer is checked
        // before the size.
        EXPECT_EQ(fn(nullptr, 0, &size, &out), -1);
        EXPECT_EQ(take_error(), "assertion failed: !buffer.is_null()");
        EXPECT_EQ(fn(&byte, 0, &size, &out), -1);
        EXPECT_EQ(take_error(), "assertion failed: buffer_size != 0");
        // Both exports get this grouped request, yet the message must name the missing output
        // pointer and not the contents of the buffer.
        const Bytes request = grouped_request(kRequest, 8, false);
        EXPECT_EQ(fn(request.data(), request.size(), nullptr, &out), -1);
        EXPECT_EQ(take_error(), "assertion failed: !out_size.is_null()");
        EXPECT_EQ(fn(request.data(), request.size(), &size, nullptr), -1);
        EXPECT_EQ(take_error(), "assertion failed: !out.is_null()");
    }
    EXPECT_EQ(size, -7);
    EXPECT_EQ(out, nullptr);

    // A FlatBuffer opens with a 4-byte offset to its root table, so three bytes cannot hold even
    // that.
    const Bytes three = {1, 2, 3};
    EXPECT_EQ(call(evaluate_grouped_batch, three).status, -1);
    EXPECT_EQ(take_error(),
              "Failed to verify the GroupedInputBatch request: range out of bounds: bytes 0..4 "
              "lie outside the buffer of 3 bytes, in the root table");
}

TEST(BatchAbi, ArbitraryBytesAreACleanFailure) {
    // The fixed seed gives the same byte sequences on every run, so a failing round can be
    // repeated.
    std::mt19937 rng(7);
    const Bytes valid_grouped = grouped_request(kRequest, 1023, true);
    const Bytes valid_flat = flat_request({"a", "b", "__proto__"}, {9, 4, 2}, 1023);
    for (int round = 0; round < 3000; ++round) {
        Bytes b;
        switch (round % 3) {
            case 0:
                // The added 1 keeps the size between 1 and 256; an empty buffer would only reach
                // the argument check tested above.
                b.resize(1 + rng() % 256);
                for (auto& x : b) x = static_cast<std::uint8_t>(rng());
                break;
            case 1:
                b = valid_grouped;
                break;
            default:
                b = valid_flat;
                break;
        }
        if (round % 3 != 0) {
            // The bound is drawn again at each test of the condition. It is at least 1, so one
            // write always happens, and at most 4, so a fifth never does.
            for (int e = 0; e < 1 + static_cast<int>(rng() % 4); ++e) {
                b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
            }
        }
        // Each buffer goes to both exports, so each also sees requests built for the other. A
        // changed request may still be valid, so either status is accepted, but a failure must
        // leave a message.
        for (auto* fn : {evaluate_input_batch, evaluate_grouped_batch}) {
            const Call c = call(fn, b);
            if (c.status != 0) {
                EXPECT_FALSE(take_error().empty());
            }
        }
    }
}

TEST(BatchAbi, ThreadsGetTheirOwnResponses) {
    auto worker = [](int id, bool& ok) {
        std::vector<Group> groups = kRequest;
        // The base group has four texts, so the id lands at index 4 and the second "__proto__" at
        // 5. Together with the one at index 2 that makes the two findings checked below.
        groups[0].inputs.push_back(std::to_string(id));
        groups[0].inputs.push_back("__proto__");
        const Bytes grouped = grouped_request(groups, 512, false);
        // Thread t sends t + 1 copies and expects as many findings, from 1 up to 4, so a flat
        // response that reached the wrong thread would show a wrong count.
        Strings values(static_cast<std::size_t>(id) + 1, "__proto__");
        const Bytes flat = flat_request(values, std::vector<std::uint64_t>(values.size(), 9), 512);
        ok = true;
        for (int round = 0; round < 100 && ok; ++round) {
            const Call g = call(evaluate_grouped_batch, grouped);
            const Call f = call(evaluate_input_batch, flat);
            // Empty responses are ruled out first because GetRoot would otherwise read from a
            // buffer with no bytes.
            if (g.status != 0 || g.response.empty() || f.status != 0 || f.response.empty()) {
                ok = false;
                break;
            }
            const auto* gf = flatbuffers::GetRoot<fbs::GroupedBatchResult>(g.response.data());
            const auto* ff = flatbuffers::GetRoot<fbs::BatchResult>(f.response.data());
            ok = gf->findings()->size() == 2 && gf->findings()->Get(1)->input_index() == 5 &&
                 ff->findings()->size() == values.size();
        }
    };
    bool ok[4] = {};
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so std::ref is needed for the worker to write into the
    // array. Each thread has its own element, and the joins come before the results are read.
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t, std::ref(ok[t]));
    for (auto& t : threads) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
