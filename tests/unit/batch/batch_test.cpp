/*
 * Sends flat batches, where values, keys and types are parallel lists, through the evaluation and
 * compares the decoded findings. run() serialises a request, evaluates it and turns the three
 * possible results into one list: empty for no response, the findings, or a single finding that
 * carries the error text. failure() picks that text out again. Further tests cover what outlives a
 * single call, namely the builder of each thread, which is lent to one call at a time and reused,
 * and the size limit of a response.
 */
#include "core/evaluation/input_analysis/batch.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "batch_requests.hpp"
#include "core/error.hpp"

namespace {

using namespace batch_test;
namespace batch = vorelin::evaluation::input_analysis::batch;

using Types = std::vector<std::uint64_t>;

// Single bits that are combined with |; a rule mask of 1023 sets the ten bits from 1 to 512.
constexpr std::uint64_t kUpload = 1, kSql = 8, kBot = 64, kProto = 512;

// The findings of a flat batch; a failure reads as one finding whose only match is the message.
std::vector<FlatFinding> run(const FlatRequest& request) {
    const Bytes bytes = build(request);
    try {
        const auto response = batch::check_input(bytes);
        // An empty list stands for no response, so callers cannot tell it from a response without
        // findings.
        if (!response) return {};
        // The findings are copied out here, before the response and its bytes go out of scope.
        return read_flat(response->bytes.get(), response->size);
    } catch (const vorelin::Error& e) {
        return {FlatFinding{{"failed: " + e.message()}}};
    }
}

std::string failure(const FlatRequest& request) {
    const auto findings = run(request);
    // Anything but one finding with one match counts as no failure. An ordinary finding with a
    // single match id also passes through, which is why expected texts include the "failed: "
    // prefix.
    if (findings.size() != 1 || findings[0].matches.size() != 1) return "";
    return findings[0].matches[0];
}

// The finding for "__proto__" as the first input with type 9, shared by the builder reuse tests.
const FlatFinding kProtoParam{{"PROTO-POLLUTION-1"}, kProto, 9, 0, 90.0};

TEST(FlatBatch, FindingsComeInputByInputAndRuleByRule) {
    // "hello" matches nothing and leaves no entry, so the reported indexes go from 0 straight to
    // 2. Both rules are on, yet each hit names just the rule that found it.
    const auto findings = run({.values = Strings{"shell.php", "hello", "__proto__"},
                               .types = Types{12, 9, 12},
                               .rules = kUpload | kProto});
    const std::vector<FlatFinding> expected = {
        {{"UFU-1"}, kUpload, 12, 0, 90.0},
        {{"PROTO-POLLUTION-1"}, kProto, 12, 2, 90.0},
    };
    EXPECT_EQ(findings, expected);
}

TEST(FlatBatch, NothingToReportIsNoResponse) {
    // An empty batch with a valid mask is not an error; it has nothing to report.
    EXPECT_TRUE(run({.values = Strings{}, .types = Types{}, .rules = 1023}).empty());
    EXPECT_TRUE(
        run({.values = Strings{"hello", "world"}, .types = Types{9, 2}, .rules = 1023}).empty());
}

TEST(FlatBatch, RequestChecksInOrder) {
    struct Case {
        FlatRequest request;
        std::string message;
    };
    // Several cases break more than one condition to show which is found first: with values, types
    // and rules all bad, the missing values are reported.
    const Case cases[] = {
        {{.values = std::nullopt, .types = std::nullopt, .rules = 0},
         "Missing required value: input_values"},
        {{.values = Strings{"a"}, .types = std::nullopt, .rules = 8},
         "Missing required value: input_types"},
        // The rules are checked before the loop, so an empty batch still needs valid rules.
        {{.values = Strings{}, .types = Types{}, .rules = 0}, "Invalid rules specified"},
        {{.values = Strings{}, .types = Types{}, .rules = 1024}, "Invalid rules specified"},
        {{.values = Strings{"a", "b"}, .types = Types{9}, .rules = 8},
         "assertion failed: idx < self.len()"},
        {{.values = Strings{"a"}, .types = Types{0}, .rules = 8}, "Cannot convert input type!"},
        {{.values = Strings{"a"}, .types = Types{15}, .rules = 8}, "Cannot convert input type!"},
        // Keys are only read for header inputs, and there they must reach the input.
        {{.values = Strings{"a", "b"}, .keys = Strings{"k"}, .types = Types{4, 4}, .rules = 8},
         "assertion failed: idx < self.len()"},
    };
    for (const Case& c : cases) EXPECT_EQ(failure(c.request), "failed: " + c.message) << c.message;

    // An empty key list is accepted here because neither input is a header, so no key is looked
    // up.
    EXPECT_TRUE(
        run({.values = Strings{"a", "b"}, .keys = Strings{}, .types = Types{9, 9}, .rules = 8})
            .empty());
}

TEST(FlatBatch, AFailureLaterInTheBatchDiscardsEverything) {
    // Input 0 is a hit, but the type 15 of input 1 throws afterwards, and the caller gets the
    // error without a partial result.
    EXPECT_EQ(
        failure({.values = Strings{"__proto__", "x"}, .types = Types{9, 15}, .rules = kProto}),
        "failed: Cannot convert input type!");
}

TEST(FlatBatch, IndexAndTypeEchoTheRequest) {
    const auto findings = run({.values = Strings{"a", "__proto__", "b", "__proto__"},
                               .types = Types{9, 11, 9, 2},
                               .rules = kProto});
    // ASSERT, because the lines below index both elements.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].input_index, 1u);
    EXPECT_EQ(findings[0].input_type, 11u);
    EXPECT_EQ(findings[1].input_index, 3u);
    EXPECT_EQ(findings[1].input_type, 2u);
}

TEST(FlatBatch, KeyedHeaderInputs) {
    // A User-Agent is judged by the bot check alone, which reports every bot id.
    EXPECT_EQ(run({.values = Strings{"NESSUS ZmEu"},
                   .keys = Strings{"User-Agent"},
                   .types = Types{4},
                   .rules = kBot}),
              (std::vector<FlatFinding>{{{"NESSUS", "ZmEu"}, kBot, 4, 0, 90.0}}));
    // The bot check runs only for a User-Agent, whatever the value.
    EXPECT_TRUE(run({.values = Strings{"NESSUS"},
                     .keys = Strings{"Accept"},
                     .types = Types{4},
                     .rules = kBot})
                    .empty());
    // Other rules still look at a User-Agent value.
    EXPECT_EQ(run({.values = Strings{"__proto__"},
                   .keys = Strings{"user-agent"},
                   .types = Types{4},
                   .rules = kBot | kProto}),
              (std::vector<FlatFinding>{{{"PROTO-POLLUTION-1"}, kProto, 4, 0, 90.0}}));

    // A header the safe-header checkers accept is not evaluated; the same value without its
    // name is.
    const Strings value{"Bearer select 1 from users"};
    // eval_options 1 is set in both calls and the value is the same, so the key is the one thing
    // that differs between no finding and a finding.
    EXPECT_TRUE(run({.values = value,
                     .keys = Strings{"Authorization"},
                     .types = Types{4},
                     .rules = kSql,
                     .eval_options = 1})
                    .empty());
    EXPECT_EQ(run({.values = value, .types = Types{4}, .rules = kSql, .eval_options = 1}),
              (std::vector<FlatFinding>{{{}, kSql, 4, 0, 10.0}}));
}

TEST(FlatBatch, HeaderInputsWithoutKeysRunEveryRuleNormally) {
    // No key: no bot check (the bot blocker as an input rule never reports) and no safe check.
    EXPECT_TRUE(run({.values = Strings{"NESSUS"}, .types = Types{4}, .rules = kBot}).empty());
}

TEST(FlatBatch, WorthWatching) {
    // Bit 0 asks for the pre-check; the result has a present but empty matches vector.
    const FlatRequest request{.values = Strings{"select 1 from users", "abc123"},
                              .types = Types{9, 9},
                              .rules = kSql,
                              .eval_options = 1};
    // Score 10 and no match ids mark a value as worth watching. "abc123" does not qualify, so
    // there is one finding for two inputs.
    EXPECT_EQ(run(request), (std::vector<FlatFinding>{{{}, kSql, 9, 0, 10.0}}));
    // Evaluated again without run(), because read_strings turns an absent vector into an empty one
    // and would hide what is checked next.
    const Bytes bytes = build(request);
    const auto response = batch::check_input(bytes);
    ASSERT_TRUE(response);
    const auto* finding =
        flatbuffers::GetRoot<fbs::BatchResult>(response->bytes.get())->findings()->Get(0);
    ASSERT_NE(finding->matches(), nullptr);
    EXPECT_EQ(finding->matches()->size(), 0u);
    // FlatBuffers leaves out a scalar equal to its default, so index 0 takes no space and the
    // reader supplies it.
    EXPECT_FALSE(reinterpret_cast<const flatbuffers::Table*>(finding)->CheckField(
        fbs::Finding::VT_INPUT_INDEX));  // 0 is the default

    // Only bit 0 counts: bit 1 alone is full matching.
    FlatRequest other = request;
    other.eval_options = 2;
    // Passes with an empty list too: the point is that the pre-check score of 10 does not appear.
    for (const auto& f : run(other)) EXPECT_NE(f.score, 10.0);
}

TEST(FlatBatch, TheBuilderIsLentToOneCallAtATime) {
    const FlatRequest request{.values = Strings{"__proto__"}, .types = Types{9}, .rules = kProto};
    {
        // Held on this thread, so the loan taken inside check_input is refused until the scope
        // closes.
        batch::FlatBatchLoan held(batch::BUILDER_IN_USE);
        EXPECT_EQ(failure(request), "failed: the batch builder of this thread is already in use");
    }
    // Released after a failed call too.
    EXPECT_EQ(failure({.values = Strings{"a"}, .types = Types{15}, .rules = 8}),
              "failed: Cannot convert input type!");
    // Succeeds only if the call that threw just before gave the builder back.
    EXPECT_EQ(run(request), std::vector<FlatFinding>{kProtoParam});
}

TEST(FlatBatch, ReusedBuilderLeavesNothingBehind) {
    Strings many(200, "__proto__");
    // 200 findings make the builder grow first. Anything left over from them would show up in the
    // comparison with one finding below.
    const auto big = run({.values = many, .types = Types(200, 9), .rules = kProto});
    EXPECT_EQ(big.size(), 200u);
    EXPECT_EQ(run({.values = Strings{"__proto__"}, .types = Types{9}, .rules = kProto}),
              std::vector<FlatFinding>{kProtoParam});
}

TEST(FlatBatch, ThreadsEvaluateIndependently) {
    // The id changes both length and hit pattern: thread 1 has 21 values with hits at 2, 5, 8 and
    // so on. Results mixed up between threads would therefore not match.
    auto worker = [](int id, bool& ok) {
        Strings values;
        Types types;
        std::vector<FlatFinding> expected;
        for (int i = 0; i < 20 + id; ++i) {
            const bool hit = (i + id) % 3 == 0;
            values.push_back(hit ? "__proto__" : "value-" + std::to_string(i));
            types.push_back(9);
            if (hit) expected.push_back({{"PROTO-POLLUTION-1"}, kProto, 9, std::uint32_t(i), 90.0});
        }
        ok = true;
        // Repeats to give the threads time to overlap, and stops at the first mismatch so that ok
        // stays false.
        for (int round = 0; round < 200 && ok; ++round) {
            ok = run({.values = values, .types = types, .rules = kProto}) == expected;
        }
    };
    // Each thread writes its own element, so no lock is needed; the main thread reads them after
    // join().
    bool ok[4] = {};
    std::vector<std::thread> threads;
    // std::ref is needed because std::thread copies its arguments, and a copy would not bind to
    // the bool& parameter.
    for (int t = 0; t < 4; ++t) threads.emplace_back(worker, t, std::ref(ok[t]));
    for (auto& t : threads) t.join();
    for (bool b : ok) EXPECT_TRUE(b);
}

TEST(BatchResponse, SizeGuard) {
    flatbuffers::FlatBufferBuilder builder;
    // Puts something in the builder so that its current size is not 0 and has to be counted.
    builder.CreateString("abc");
    // Filling the response exactly to the limit is allowed; one byte more, as below, throws.
    EXPECT_NO_THROW(batch::ensure_room(builder, batch::MAX_RESPONSE_SIZE - builder.GetSize()));
    try {
        batch::ensure_room(builder, batch::MAX_RESPONSE_SIZE - builder.GetSize() + 1);
        // Reached when nothing was thrown, which would otherwise let the test pass unnoticed.
        ADD_FAILURE();
    } catch (const vorelin::Error& e) {
        EXPECT_EQ(e.message(), "cannot grow buffer beyond 2 gigabytes");
    }
}

}  // namespace
