/*
 * Sends grouped batches through the evaluation and checks either the decoded response or the error
 * text. A test describes its request as a GroupedRequest; run() serialises it, borrows the
 * thread's grouped builder, evaluates, and copies the answer into an Outcome that keeps no
 * response, a response and a thrown error apart. Findings point back to the request by group index
 * and by string position inside the group. The builder loan is the state shared between calls: it
 * ends inside run(), so consecutive calls on one thread do not block each other.
 */
#include "core/evaluation/input_analysis/batch_grouped.hpp"

#include <gtest/gtest.h>

#include "batch_requests.hpp"
#include "core/error.hpp"

namespace {

using namespace batch_test;
namespace grouped = vorelin::evaluation::input_analysis::batch_grouped;

// Rules are single bits and are combined with |, so kUpload | kProto is 513.
constexpr std::uint64_t kUpload = 1, kSql = 8, kBot = 64, kProto = 512;

// With responded false, an empty failure means there was nothing to report, while a filled one
// means the call threw; result then keeps its defaults in both cases.
struct Outcome {
    bool responded = false;
    GroupedResult result;
    std::string failure;
};

Outcome run(const GroupedRequest& request) {
    const Bytes bytes = build(request);
    Outcome out;
    try {
        // Taken inside the try because the loan itself throws when the builder is already lent,
        // and that message has to land in failure like any other.
        grouped::GroupedBatchLoan loan(grouped::BUILDER_IN_USE);
        const auto response = grouped::check_with_builder(loan.state(), bytes);
        out.responded = response.has_value();
        // Decoded while the loan and the response are still alive; read_grouped copies everything
        // out, so Outcome holds no pointers into the buffer.
        if (response) out.result = read_grouped(response->bytes.get(), response->size);
        // A response that the verifier rejects fails the test here, even if the caller looks at
        // nothing but failure.
        EXPECT_TRUE(!response || out.result.valid);
    } catch (const vorelin::Error& e) {
        out.failure = e.message();
    }
    return out;
}

TEST(GroupedBatch, NoGroupsIsNoResponseBeforeTheRulesAreChecked) {
    for (auto groups : {std::optional<std::vector<Group>>{}, std::optional(std::vector<Group>{})}) {
        // Rules of 0 are an error once a group exists, so an empty failure shows that the missing
        // or empty group list is handled first. Asking for timing does not force a response
        // either.
        const Outcome out = run({.rules = 0, .groups = groups, .timing = true});
        EXPECT_EQ(out.failure, "");
        EXPECT_FALSE(out.responded);
    }
    EXPECT_EQ(run({.rules = 0, .groups = std::vector<Group>{{9, Strings{"a"}}}}).failure,
              "Invalid rules specified");
    // 1024 is the bit just above 512, the highest rule bit used here.
    EXPECT_EQ(run({.rules = 1024, .groups = std::vector<Group>{{9, Strings{"a"}}}}).failure,
              "Invalid rules specified");
}

TEST(GroupedBatch, FindingsCarryGroupAndInputIndex) {
    const Outcome out = run({.rules = kUpload | kProto,
                             .groups = std::vector<Group>{
                                 {9, Strings{"a", "__proto__"}},
                                 {12, Strings{"photo.png", "shell.php"}},
                                 {4, Strings{"X-One", "ok", "X-Two", "__proto__"}},
                             }});
    ASSERT_TRUE(out.responded) << out.failure;
    EXPECT_TRUE(out.result.has_findings);
    EXPECT_FALSE(out.result.has_timings);
    // input_index counts the raw strings of a group, names included: "__proto__" in the header
    // group is the value of the second pair and is reported at 3, not 1.
    const std::vector<GroupedFinding> expected = {
        {9, kProto, 0, 1, {"PROTO-POLLUTION-1"}, 90.0},
        {12, kUpload, 1, 1, {"UFU-1"}, 90.0},
        {4, kProto, 2, 3, {"PROTO-POLLUTION-1"}, 90.0},
    };
    EXPECT_EQ(out.result.findings, expected);
}

TEST(GroupedBatch, TimingsPerInputAndRule) {
    const Outcome out = run({.rules = kUpload | kSql,
                             .groups = std::vector<Group>{{6, Strings{"a", "b"}}},
                             .timing = true});
    ASSERT_TRUE(out.responded) << out.failure;
    EXPECT_FALSE(out.result.has_findings);
    // Two inputs times two rules give four entries. ASSERT stops the test here, since the loop
    // below indexes the vector up to 3.
    ASSERT_EQ(out.result.timings.size(), 4u);
    // Entries run input by input, with the rules of one input side by side.
    const std::uint64_t order[] = {kUpload, kSql, kUpload, kSql};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out.result.timings[i].rule_type, order[i]);
        // The upload rule looks at multipart names only.
        if (order[i] == kUpload) {
            EXPECT_EQ(out.result.timings[i].duration_ns, -1);
        } else {
            EXPECT_GE(out.result.timings[i].duration_ns, 0);
        }
    }
}

TEST(GroupedBatch, TimingWithoutInputsIsAnEmptyTimingList) {
    // Neither group yields an input to evaluate: the first is empty and "lonely" is a header name
    // with no value after it.
    const Outcome out = run({.rules = kSql,
                             .groups = std::vector<Group>{{9, Strings{}}, {4, Strings{"lonely"}}},
                             .timing = true});
    ASSERT_TRUE(out.responded) << out.failure;
    // The field is present but has no elements, which a host can tell apart from an absent field.
    EXPECT_TRUE(out.result.has_timings);
    EXPECT_TRUE(out.result.timings.empty());
    EXPECT_FALSE(out.result.has_findings);

    // Without timing the same request has nothing to say.
    EXPECT_FALSE(run({.rules = kSql, .groups = std::vector<Group>{{9, Strings{}}}}).responded);
}

TEST(GroupedBatch, HeaderGroupsArePairs) {
    // A bad bot in the User-Agent is reported at the value's position; Accept is not bot-checked.
    Outcome out = run({.rules = kBot,
                       .groups = std::vector<Group>{
                           {4, Strings{"user-agent", "NESSUS ZmEu", "accept", "NESSUS"}}}});
    ASSERT_TRUE(out.responded) << out.failure;
    EXPECT_EQ(out.result.findings,
              (std::vector<GroupedFinding>{{4, kBot, 0, 1, {"NESSUS", "ZmEu"}, 90.0}}));

    // A trailing name without a value is ignored.
    out = run(
        {.rules = kProto, .groups = std::vector<Group>{{4, Strings{"X-A", "ok", "__proto__"}}}});
    // "__proto__" would be a finding if it were evaluated, so silence shows that the unpaired name
    // was skipped.
    EXPECT_EQ(out.failure, "");
    EXPECT_FALSE(out.responded);

    // Safe headers are not evaluated by the other rules.
    const std::vector<Group> authorization{
        {4, Strings{"Authorization", "Bearer select 1 from users"}}};
    EXPECT_FALSE(run({.rules = kSql, .eval_options = 1, .groups = authorization}).responded);
    const std::vector<Group> custom{{4, Strings{"X-Custom", "Bearer select 1 from users"}}};
    out = run({.rules = kSql, .eval_options = 1, .groups = custom});
    // The same value under a custom name is evaluated: score 10 with no match ids is the pre-check
    // result requested by eval_options 1.
    EXPECT_EQ(out.result.findings, (std::vector<GroupedFinding>{{4, kSql, 0, 1, {}, 10.0}}));
}

TEST(GroupedBatch, WorthWatchingInALaterGroup) {
    const Outcome out =
        run({.rules = kSql,
             .eval_options = 1,
             .groups = std::vector<Group>{{9, Strings{"abc"}},
                                          {2, Strings{"abc123"}},
                                          {9, Strings{"x", "select 1 from users"}}}});
    ASSERT_TRUE(out.responded) << out.failure;
    // Group index 2 tells the two groups of type 9 apart; input index 1 is the second string
    // there.
    EXPECT_EQ(out.result.findings, (std::vector<GroupedFinding>{{9, kSql, 2, 1, {}, 10.0}}));
}

TEST(GroupedBatch, GroupChecks) {
    struct Case {
        std::vector<Group> groups;
        std::string message;
    };
    // A bad type fails even with no inputs, and a missing type gives the same message as 0 or 15.
    // In the third case a finding in group 0 does not keep group 1 from failing the call.
    const Case cases[] = {
        {{{15, Strings{}}}, "invalid input type"},
        {{{std::nullopt, Strings{}}}, "invalid input type"},
        {{{9, Strings{"__proto__"}}, {0, Strings{"a"}}}, "invalid input type"},
        // Missing inputs are found before any group is evaluated or its type checked.
        {{{15, Strings{"a"}}, {9, std::nullopt}}, "Missing required value: input_groups[1].inputs"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run({.rules = kProto, .groups = c.groups}).failure, c.message) << c.message;
    }
}

TEST(GroupedBatch, TheBuilderIsLentToOneCallAtATime) {
    const GroupedRequest request{.rules = kProto, .groups = std::vector<Group>{{9, Strings{"a"}}}};
    {
        // Holds the builder on this same thread, so the loan inside run() is refused until the
        // scope ends.
        grouped::GroupedBatchLoan held(grouped::BUILDER_IN_USE);
        EXPECT_EQ(run(request).failure,
                  "the grouped batch builder of this thread is already in use");
    }
    // The flat batch has a builder of its own.
    vorelin::evaluation::input_analysis::batch::FlatBatchLoan flat(
        vorelin::evaluation::input_analysis::batch::BUILDER_IN_USE);
    EXPECT_EQ(run(request).failure, "");
}

}  // namespace
