// The one per-input rule loop that every entry point runs (single values, the keys and values of
// bodies, one header, the flat and the grouped batch), and, in one table, what each of them does
// differently. The callers differ in data only: how a header is treated, whether repeated inputs
// replay their answers, whether rules are timed. What remains with each caller is its reporter:
// where a verdict goes and the words (and source file) of its log lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/evaluation/input_analysis/header.hpp"
#include "core/evaluation/input_analysis/input.hpp"
#include "core/evaluation/rules/bot_blocker.hpp"
#include "core/is_safe_checkers/safe_headers.hpp"

namespace vorelin::evaluation::input_analysis::rule_loop {
using input::PreparedRules;
using input::RememberedVerdict;

// What a caller does with an input that comes with a header name.
struct HeaderTreatment {
    // When the safe-header test runs.
    enum class SafeTest : std::uint8_t {
        Never,
        // Once, before anything else: a safe header leaves without a rule being looked up (or
        // the configuration being touched).
        BeforeRules,
        // At each rule that applies, the bot blocker excepted; asked at the first of them and
        // remembered for the input. Each rule it stops writes the safe-header line again.
        AtEachRule,
    };
    // What the bot blocker does on a User-Agent header.
    enum class UserAgent : std::uint8_t {
        // Nothing special: the rule runs like any other.
        RuleAsUsual,
        // The keyed bot check's verdict replaces every verdict of the input, and the rules
        // after the bot blocker do not run.
        BotVerdictOnly,
        // The keyed bot check's verdict is reported instead of running the rule.
        BotCheckInsteadOfRule,
        // A bot found by the keyed check is reported instead of running the rule; when there is
        // none the rule runs as usual.
        BotCheckThenRule,
    };
    // Which signatures a bot verdict reports.
    enum class BotIds : std::uint8_t { First, Every };

    SafeTest safe_test = SafeTest::Never;
    UserAgent user_agent = UserAgent::RuleAsUsual;
    BotIds bot_ids = BotIds::Every;
    // Whether the bot blocker runs on a named header other than User-Agent.
    bool bot_rule_on_other_headers = true;

    constexpr bool treats_headers() const {
        return safe_test != SafeTest::Never || user_agent != UserAgent::RuleAsUsual ||
               !bot_rule_on_other_headers;
    }
};

// Everything in which one caller's loop differs from another's, as data.
struct CallerPolicy {
    HeaderTreatment header;
    // Inputs repeated within one request replay the answers of their first occurrence.
    bool replays_repeated_inputs = false;
    // Each rule of the mask may be timed (when the request asks): -1 for a rule that does not
    // apply, the nanoseconds of its step for one that does.
    bool may_time_rules = false;
};

namespace callers {

using Safe = HeaderTreatment::SafeTest;
using UserAgent = HeaderTreatment::UserAgent;
using BotIds = HeaderTreatment::BotIds;

// evaluate_input, and every key and value of the JSON and URL-encoded bodies.
inline constexpr CallerPolicy SINGLE_VALUE{};

// evaluate_header_input: the safe test first; on a User-Agent header the first bot signature is
// the only verdict.
inline constexpr CallerPolicy HEADER{
    .header = {.safe_test = Safe::BeforeRules,
               .user_agent = UserAgent::BotVerdictOnly,
               .bot_ids = BotIds::First,
               .bot_rule_on_other_headers = true},
};

// evaluate_input_batch: every bot signature, the bot blocker never run on a keyed header.
inline constexpr CallerPolicy FLAT_BATCH{
    .header = {.safe_test = Safe::AtEachRule,
               .user_agent = UserAgent::BotCheckInsteadOfRule,
               .bot_ids = BotIds::Every,
               .bot_rule_on_other_headers = false},
    .replays_repeated_inputs = true,
};

// evaluate_grouped_batch: every bot signature; a User-Agent without one still meets the rule.
inline constexpr CallerPolicy GROUPED_BATCH{
    .header = {.safe_test = Safe::AtEachRule,
               .user_agent = UserAgent::BotCheckThenRule,
               .bot_ids = BotIds::Every,
               .bot_rule_on_other_headers = false},
    .replays_repeated_inputs = true,
    .may_time_rules = true,
};

// evaluate_request: the grouped batch's header treatment; the reader repeats no value on
// purpose, and nothing is timed.
inline constexpr CallerPolicy REQUEST{
    .header = GROUPED_BATCH.header,
};

}  // namespace callers

// One input as the loop sees it.
struct LoopInput {
    std::string_view value;
    InputType type = InputType::FirstInvalid;
    std::optional<std::string_view> header_name;  // a header value that comes with its name
};

// An input's traits, read when the first rule needs them: the batches' inputs that the safe-header
// test lets go, or whose answers all replay, never have their characters read. The summary is
// constructed in place when it is read, and its storage is not cleared before: a batch makes one
// of these per input, and clearing a summary only to overwrite it, then copying the summary in,
// was a good part of an input's fixed cost.
class LazyTraits {
public:
    explicit LazyTraits(const LoopInput& in) : in_(in) {}

    [[gnu::always_inline]] const rules::InputTraits& get() {
        if (!ready_) {
            ::new (static_cast<void*>(&storage_.traits)) rules::InputTraits(rules::get_input_traits(
                in_.value, in_.type, in_.header_name ? *in_.header_name : std::string_view()));
            ready_ = true;
        }
        return storage_.traits;
    }

private:
    static_assert(std::is_trivially_destructible_v<rules::InputTraits>);
    union Storage {
        Storage() {}  // nothing written: the summary is constructed by get()
        rules::InputTraits traits;
    };

    const LoopInput& in_;
    bool ready_ = false;
    Storage storage_;
};

namespace detail {

[[gnu::always_inline]] inline const rules::InputTraits& traits_of(
    const rules::InputTraits& traits) {
    return traits;
}
[[gnu::always_inline]] inline const rules::InputTraits& traits_of(LazyTraits& traits) {
    return traits.get();
}

}  // namespace detail

// The answers kept for an input that occurs more than once in one request (the batches): asked
// before a check runs, told what the check answered while the first occurrence runs.
class RepeatedAnswers {
public:
    virtual std::optional<RememberedVerdict> verdict(RuleType rule) const = 0;
    virtual void keep_verdict(RuleType rule, const RememberedVerdict& verdict) = 0;
    // is_safe(name, value): nothing when not asked yet.
    virtual std::optional<bool> safe() const = 0;
    virtual void keep_safe(bool safe) = 0;
    // The keyed bot check: nothing when not run yet, else the findings of a bot or null.
    virtual std::optional<const Findings*> bot() const = 0;
    virtual void keep_bot(const Findings* bots) = 0;

protected:
    ~RepeatedAnswers() = default;
};

// The loop tells a caller's reporter what happened; the reporter records verdicts and writes the
// caller's log lines. Every reporter has
//   void worth_watching(RuleType, bool worth)          the pre-check's verdict
//   void no_match(RuleType)
//   void matched(RuleType, const Findings&, double score)
// a reporter of a caller that treats headers also
//   void safe_header()                                 the safe test let the header go
//   void bot_found(std::span<const Finding>)           the keyed bot check's verdict, score 90
//   void no_bot()
//   void discard_verdicts()                            (UserAgent::BotVerdictOnly only)
// and one of a caller that may time rules
//   bool times_rules() const
//   void timing(RuleType, std::int64_t duration_ns)

namespace detail {

enum class Step { Run, NextRule, StopLoop };

// The header treatment at one applicable rule, before the rule itself would run.
template <CallerPolicy P, class Reporter>
[[gnu::always_inline]] inline Step header_step(const PreparedRules::Entry& r, const LoopInput& in,
                                               Reporter& out, RepeatedAnswers* repeated,
                                               std::optional<bool>& safe) {
    constexpr HeaderTreatment H = P.header;
    using UserAgent = HeaderTreatment::UserAgent;
    const std::string_view name = *in.header_name;
    if (r.type == RuleType::BotBlocker) {
        if (!header::is_user_agent(name)) {
            return H.bot_rule_on_other_headers ? Step::Run : Step::NextRule;
        }
        if constexpr (H.user_agent == UserAgent::RuleAsUsual) {
            return Step::Run;
        } else {
            // The keyed bot check's findings when it runs here: reported (and kept for the
            // input's repetitions, which copy them) before this step ends.
            std::optional<Findings> own_bots;
            const Findings* bots = nullptr;
            std::optional<const Findings*> known;
            if (repeated != nullptr) known = repeated->bot();
            if (known) {
                bots = *known;
            } else {
                own_bots = rules::bot_blocker::check_for_bot(*r.slot, in.value);
                if (own_bots && !own_bots->empty()) bots = &*own_bots;
                if (repeated != nullptr) repeated->keep_bot(bots);
            }
            if constexpr (H.user_agent == UserAgent::BotVerdictOnly) out.discard_verdicts();
            if (bots != nullptr) {
                const std::span<const Finding> ids(*bots);
                out.bot_found(H.bot_ids == HeaderTreatment::BotIds::First ? ids.first(1) : ids);
            } else {
                out.no_bot();
            }
            if constexpr (H.user_agent == UserAgent::BotVerdictOnly) return Step::StopLoop;
            if constexpr (H.user_agent == UserAgent::BotCheckThenRule) {
                if (bots == nullptr) return Step::Run;
            }
            return Step::NextRule;
        }
    }
    if constexpr (H.safe_test == HeaderTreatment::SafeTest::AtEachRule) {
        if (!safe) {
            if (repeated != nullptr) safe = repeated->safe();
            if (!safe) {
                safe = is_safe_checkers::safe_headers::is_safe(name, in.value);
                if (repeated != nullptr) repeated->keep_safe(*safe);
            }
        }
        if (*safe) {
            out.safe_header();
            return Step::NextRule;
        }
    }
    return Step::Run;
}

// The rule itself on one input, once the header treatment and the replayed answers have let it
// run: the worth-watching pre-check or full matching. Each rule's gate states, as data, the
// answers it gives from the traits alone: an input it turns away is answered here without calling
// the rule, with the same reports. `repeated` is told the answer when the policy replays.
template <CallerPolicy P, bool PreferWorthWatching, class Reporter>
[[gnu::always_inline]] inline void rule_itself(const PreparedRules::Entry& r, const LoopInput& in,
                                               const rules::InputTraits& t, Reporter& out,
                                               RepeatedAnswers* repeated) {
    using Kind = RememberedVerdict::Kind;
    const rules::Rule& rule = *r.rule;
    if (PreferWorthWatching && r.worth_watching) {
        const bool worth = r.worth_gate.admits(in.value.size(), t.gate_bits) &&
                           rule.is_worth_watching(*r.slot, in.value, t);
        if constexpr (P.replays_repeated_inputs) {
            if (repeated != nullptr) {
                repeated->keep_verdict(r.type,
                                       {worth ? Kind::WorthWatching : Kind::NotWorthWatching});
            }
        }
        out.worth_watching(r.type, worth);
        return;
    }
    if (r.match_gate.admits(in.value.size(), t.gate_bits)) {
        if (const auto findings = rule.get_matches(*r.slot, in.value, t)) {
            const double score = rule.score(*findings);
            if constexpr (P.replays_repeated_inputs) {
                if (repeated != nullptr)
                    repeated->keep_verdict(r.type, {Kind::Matched, &*findings, score});
            }
            out.matched(r.type, *findings, score);
            return;
        }
    }
    // Turned away by the gate, or no match: one place reports both.
    if constexpr (P.replays_repeated_inputs) {
        if (repeated != nullptr) repeated->keep_verdict(r.type, {});
    }
    out.no_match(r.type);
}

// What a loop knows of the input's header name before its first rule.
enum class Name : std::uint8_t { Unknown, Given, None };

// One applicable rule on one input: the header treatment, then a replayed answer, the
// worth-watching pre-check or full matching.
template <CallerPolicy P, Name N, class Reporter, class Traits>
[[gnu::always_inline]] inline Step rule_step(const PreparedRules::Entry& r, const LoopInput& in,
                                             Traits& traits, bool prefer_worth_watching,
                                             Reporter& out, RepeatedAnswers* repeated,
                                             std::optional<bool>& safe) {
    if constexpr (P.header.treats_headers() && N != Name::None) {
        if (N == Name::Given || in.header_name) {
            const Step step = header_step<P>(r, in, out, repeated, safe);
            if (step != Step::Run) return step;
        }
    }
    using Kind = RememberedVerdict::Kind;
    if constexpr (P.replays_repeated_inputs) {
        if (repeated != nullptr) {
            if (const std::optional<RememberedVerdict> known = repeated->verdict(r.type)) {
                // The same reports, hence log lines and results, as when the rule ran.
                switch (known->kind) {
                    case Kind::NotWorthWatching:
                    case Kind::WorthWatching:
                        out.worth_watching(r.type, known->kind == Kind::WorthWatching);
                        break;
                    case Kind::NoMatch:
                        out.no_match(r.type);
                        break;
                    case Kind::Matched:
                        out.matched(r.type, *known->findings, known->score);
                        break;
                }
                return Step::NextRule;
            }
        }
    }
    if (prefer_worth_watching) {
        rule_itself<P, true>(r, in, traits_of(traits), out, repeated);
    } else {
        rule_itself<P, false>(r, in, traits_of(traits), out, repeated);
    }
    return Step::NextRule;
}

// The loop for an input that takes no header treatment and replays nothing (every input of a
// caller without either, and a batch's inputs that are neither named headers nor repeated): each
// rule is only the rule itself. Every such step reads the traits first, so they are read once,
// before the first rule.
template <CallerPolicy P, bool PreferWorthWatching, class Reporter, class Traits>
[[gnu::always_inline]] inline void plain_loop(std::span<const PreparedRules::Entry> rules,
                                              const LoopInput& in, Traits& traits, Reporter& out) {
    if (rules.empty()) return;
    const rules::InputTraits& t = traits_of(traits);
    for (const PreparedRules::Entry& r : rules) {
        rule_itself<P, PreferWorthWatching>(r, in, t, out, nullptr);
    }
}

// A policy as it applies to an input whose answers are not replayed.
constexpr CallerPolicy without_replays(CallerPolicy p) {
    p.replays_repeated_inputs = false;
    return p;
}

// The loop for a named header, or an input whose answers replay: every step of rule_step. Once
// the safe test has let a named header go, each rule left but the bot blocker takes the same
// step (the safe-header report), so the loop only makes that report for them.
template <CallerPolicy P, Name N, class Reporter, class Traits>
[[gnu::always_inline]] inline void full_loop(std::span<const PreparedRules::Entry> rules,
                                             const LoopInput& in, Traits& traits,
                                             bool prefer_worth_watching, Reporter& out,
                                             RepeatedAnswers* repeated) {
    std::optional<bool> safe;  // SafeTest::AtEachRule: asked once per input
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (rule_step<P, N>(*it, in, traits, prefer_worth_watching, out, repeated, safe) ==
            Step::StopLoop) {
            return;
        }
        if constexpr (N == Name::Given &&
                      P.header.safe_test == HeaderTreatment::SafeTest::AtEachRule) {
            if (safe.has_value() && *safe) {
                for (++it; it != rules.end(); ++it) {
                    if (it->type != RuleType::BotBlocker) {
                        out.safe_header();
                    } else if (rule_step<P, N>(*it, in, traits, prefer_worth_watching, out,
                                               repeated, safe) == Step::StopLoop) {
                        return;
                    }
                }
                return;
            }
        }
    }
}

}  // namespace detail

// The safe test of a policy that runs it before the rules are looked up: true when it let a named
// header go (reported), and nothing else is to be done for the input.
template <CallerPolicy P, class Reporter>
bool safe_before_rules(const LoopInput& in, Reporter& out) {
    if constexpr (P.header.safe_test == HeaderTreatment::SafeTest::BeforeRules) {
        if (in.header_name && is_safe_checkers::safe_headers::is_safe(*in.header_name, in.value)) {
            out.safe_header();
            return true;
        }
    }
    return false;
}

// The rule loop: every rule of `rules` (prepared for the input's type) on one input, in order,
// as the caller's policy says. `traits` is the input's character summary, or a LazyTraits of
// `in` that reads it when a rule first needs it; `repeated` holds the answers of an input the
// request repeats, or is null.
template <CallerPolicy P, class Reporter, class Traits>
void run_rule_loop(const PreparedRules& rules, const LoopInput& in, Traits& traits,
                   bool prefer_worth_watching, Reporter& out, RepeatedAnswers* repeated = nullptr) {
    if constexpr (P.may_time_rules) {
        if (out.times_rules()) {
            std::optional<bool> safe;  // SafeTest::AtEachRule: asked once per input
            using Clock = std::chrono::steady_clock;
            for (const PreparedRules::Entry& r : rules.all()) {
                if (!r.applies) {
                    out.timing(r.type, -1);
                    continue;
                }
                const Clock::time_point start = Clock::now();
                const detail::Step step = detail::rule_step<P, detail::Name::Unknown>(
                    r, in, traits, prefer_worth_watching, out, repeated, safe);
                const auto elapsed =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                        .count();
                out.timing(r.type, std::max<std::int64_t>(elapsed, 0));
                if (step == detail::Step::StopLoop) return;
            }
            return;
        }
    }
    // An input without a header name, whose answers are not replayed, takes the same steps under
    // every policy: the rules themselves.
    const bool named = P.header.treats_headers() && in.header_name.has_value();
    const bool replays = P.replays_repeated_inputs && repeated != nullptr;
    if (!named && !replays) {
        if (prefer_worth_watching) {
            detail::plain_loop<P, true>(rules.applicable(), in, traits, out);
        } else {
            detail::plain_loop<P, false>(rules.applicable(), in, traits, out);
        }
    } else if (!named) {
        detail::full_loop<P, detail::Name::None>(rules.applicable(), in, traits,
                                                 prefer_worth_watching, out, repeated);
    } else if (replays) {
        detail::full_loop<P, detail::Name::Given>(rules.applicable(), in, traits,
                                                  prefer_worth_watching, out, repeated);
    } else {
        detail::full_loop<detail::without_replays(P), detail::Name::Given>(
            rules.applicable(), in, traits, prefer_worth_watching, out, nullptr);
    }
}

}  // namespace vorelin::evaluation::input_analysis::rule_loop
