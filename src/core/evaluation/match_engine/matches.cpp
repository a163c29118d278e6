#include "core/evaluation/match_engine/matches.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <string>

#include "core/error.hpp"
#include "platform/ascii.hpp"
#include "platform/literal_sets.hpp"
#include "platform/regex.hpp"
#include "platform/regex_literals.hpp"
#include "platform/utf8.hpp"

namespace vorelin::evaluation::match_engine {

using platform::literal_sets::WideLiteralSets;

namespace {

// How many beginnings of one clause a quick "none" takes at most.
constexpr std::size_t MAX_BEGINNINGS = 2;

// The beginnings of the clause of `clauses` that is told apart by the fewest (ASCII case
// folded), each of three bytes where the clause's texts allow and that keeps them few enough,
// else of two: every text of that clause begins with one of them. Empty when no clause has at
// most MAX_BEGINNINGS of either length.
std::vector<std::string> clause_beginnings(const std::vector<std::vector<std::string>>& clauses) {
    std::vector<std::string> best;
    for (const auto& clause : clauses) {
        if (clause.empty()) continue;
        std::size_t shortest = clause.front().size();
        for (const std::string& t : clause) shortest = std::min(shortest, t.size());
        for (std::size_t k = std::min<std::size_t>(shortest, 3); k >= 2; --k) {
            std::vector<std::string> heads;
            for (const std::string& t : clause) {
                std::string head = t.substr(0, k);
                for (char& c : head) c = static_cast<char>(platform::ascii::to_lower(c));
                if (std::find(heads.begin(), heads.end(), head) == heads.end()) {
                    heads.push_back(std::move(head));
                }
            }
            if (heads.size() <= MAX_BEGINNINGS) {
                const bool fewer = heads.size() < best.size();
                const bool longer = heads.size() == best.size() && k > best.front().size();
                if (best.empty() || fewer || longer) best = std::move(heads);
                break;
            }
        }
    }
    return best;
}

}  // namespace

SharedLiterals SharedLiterals::of(std::span<const std::span<const ProtoRegex>> tables) {
    SharedLiterals shared;
    std::vector<std::vector<std::string>> sets;
    for (const auto& definitions : tables) {
        auto& slots = shared.tables.emplace_back(definitions.size());
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            auto clauses = platform::regex::required_literals(definitions[i].regex);
            if (!clauses || clauses->size() > 64) continue;
            // A pattern's clauses stay within one word; one that no longer fits is searched
            // without screening, which costs time, never an answer.
            if (sets.size() / 64 != (sets.size() + clauses->size() - 1) / 64) {
                sets.resize((sets.size() / 64 + 1) * 64);
            }
            if (sets.size() + clauses->size() > WideLiteralSets::MAX_SETS) continue;
            slots[i].word = static_cast<std::uint8_t>(sets.size() / 64);
            slots[i].beginnings = clause_beginnings(*clauses);
            for (auto& clause : *clauses) {
                slots[i].bits |= std::uint64_t{1} << (sets.size() % 64);
                sets.push_back(std::move(clause));
            }
        }
    }
    shared.automaton = std::make_shared<const WideLiteralSets>(sets);
    return shared;
}

PatternGate PatternGate::of(const std::vector<char32_t>& required_all,
                            const std::optional<std::vector<char32_t>>& required_any,
                            const std::vector<std::uint8_t>& excluded_input_types) {
    using agent_config::definitions::InputType;
    using agent_config::definitions::REFERER_VALUE;
    PatternGate gate;
    for (char32_t c : required_all) {
        if (c < 128) {
            gate.all.add(static_cast<unsigned>(c));
        } else {
            gate.never = true;  // the traits hold ASCII characters only
        }
    }
    if (required_any) {
        gate.needs_any = true;
        for (char32_t c : *required_any) {
            if (c < 128) gate.any.add(static_cast<unsigned>(c));
        }
    }
    // A Referer value is a HeaderValue too: a pattern that excludes either does not look at it.
    for (std::uint8_t t : excluded_input_types) {
        if (t < 16) gate.excluded_types |= static_cast<std::uint16_t>(1u << t);
        if (t == static_cast<std::uint8_t>(InputType::HeaderValue)) {
            gate.excluded_types |= static_cast<std::uint16_t>(1u << REFERER_VALUE);
        }
    }
    return gate;
}

CompiledRegex::CompiledRegex(std::string_view id, std::string_view pattern, std::string_view noun) {
    auto programs = std::make_shared<Programs>();
    try {
        programs->unicode = platform::regex::compile(pattern);
    } catch (const platform::regex::CompileError& e) {
        fail(std::string(noun) + " " + std::string(id) + " does not compile: " + e.what());
    }
    try {
        programs->ascii = platform::regex::compile_for_ascii(pattern);
    } catch (const platform::regex::CompileError&) {
        programs->ascii = programs->unicode;
    }
    // What a search can know of the expression without running it.
    if (auto screen = platform::regex::lead_screen(pattern)) {
        programs->screen = std::make_unique<const platform::regex::LeadScreen>(std::move(*screen));
    }
    programs->matches_every_text = platform::regex::matches_only_within(pattern) &&
                                   platform::regex::search(*programs->unicode, std::string_view());
    programs_ = std::move(programs);
}

bool CompiledRegex::search(std::string_view text) const {
    return search(text, platform::utf8::is_ascii(text));
}

bool CompiledRegex::search(std::string_view text, bool ascii) const {
    const Programs& p = *programs_;
    if (p.matches_every_text) return true;
    if (ascii) {
        if (p.screen && !p.screen->admits(text)) return false;
        return platform::regex::search(*p.ascii, text);
    }
    return platform::regex::search(*p.unicode, text);
}

std::vector<Pattern> convert_proto_regexes(std::span<const ProtoRegex> definitions,
                                           SearchedTogether together) {
    const std::span<const ProtoRegex> tables[] = {definitions};
    return convert_proto_regexes(definitions, SharedLiterals::of(tables), 0, together);
}

namespace {

// The quick "none" of an indexed table (CandidateIndex::QuickNone), from the beginnings of its
// patterns' clauses (`slots`, one per pattern).
void prepare_quick_none(const std::vector<Pattern>& patterns,
                        std::span<const SharedLiterals::Slot> slots, CandidateIndex& index) {
    rules::AsciiSet opens;
    std::vector<std::string> beginnings;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const Pattern& p = patterns[i];
        if (!p.literal_sets) continue;  // not screened: a candidate whatever the literals
        const PatternGate& gate = p.gate;
        if (gate.never) continue;
        if (!gate.all.empty()) {
            opens.add(gate.all.first());
        } else if (gate.needs_any) {
            opens = opens.with(gate.any);  // nothing when none of its characters is ASCII
        } else {
            if (i >= slots.size() || slots[i].beginnings.empty()) return;
            for (const std::string& b : slots[i].beginnings) {
                if (std::find(beginnings.begin(), beginnings.end(), b) == beginnings.end()) {
                    beginnings.push_back(b);
                }
            }
        }
    }
    auto screen = platform::literal_sets::ShortTexts::of(beginnings);
    if (!screen) return;
    CandidateIndex::QuickNone& quick = index.quick_none;
    for (std::size_t i = 0; i < beginnings.size(); ++i) {
        for (const char c : beginnings[i]) {
            quick.chars[i].add(platform::ascii::to_lower(static_cast<unsigned char>(c)));
        }
    }
    quick.opens = opens;
    quick.beginnings = *screen;
    quick.ready = true;
}

// The index of a table's literals; none for more than 64 patterns or more than one automaton
// (the patterns are then walked one by one).
void index_literals(const std::vector<Pattern>& patterns,
                    std::span<const SharedLiterals::Slot> slots, CandidateIndex& index) {
    if (patterns.empty() || patterns.size() > 64) return;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const Pattern& p = patterns[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (!p.literal_sets) {
            index.unscreened |= bit;
            continue;
        }
        if (index.automaton != nullptr && index.automaton != p.literal_sets.get()) return;
        index.automaton = p.literal_sets.get();
        index.needs[i] = p.literal_bits;
        index.needs_word[i] = p.literal_word;
        auto word = std::find_if(index.words.begin(), index.words.end(),
                                 [&](const auto& w) { return w.word == p.literal_word; });
        if (word == index.words.end()) {
            word = index.words.insert(index.words.end(), CandidateIndex::Word{});
            word->word = p.literal_word;
        }
        word->bits |= p.literal_bits;
        for (std::uint64_t rest = p.literal_bits; rest != 0; rest &= rest - 1) {
            word->with[static_cast<std::size_t>(std::countr_zero(rest))] |= bit;
        }
    }
    index.first = patterns.data();
    index.size = patterns.size();
    if (index.automaton != nullptr) prepare_quick_none(patterns, slots, index);
}

}  // namespace

std::vector<Pattern> convert_proto_regexes(std::span<const ProtoRegex> definitions,
                                           const SharedLiterals& shared, std::size_t table_no,
                                           SearchedTogether together) {
    std::vector<Pattern> patterns;
    patterns.reserve(definitions.size());
    auto table = std::make_shared<PatternTable>();
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const ProtoRegex& d = definitions[i];
        Pattern& p = patterns.emplace_back();
        p.id = d.id;
        p.regex = CompiledRegex(d.id, d.regex);
        p.min_len = d.min_len;
        p.required_all = d.required_all;
        p.required_any = d.required_any;
        p.excluded_input_types = d.excluded_input_types;
        p.kind = d.kind;
        p.gate = PatternGate::of(d.required_all, d.required_any, d.excluded_input_types);
        p.table = table;
        p.only_within = platform::regex::matches_only_within(d.regex);
        if (table_no < shared.tables.size() && i < shared.tables[table_no].size() &&
            shared.tables[table_no][i].bits != 0) {
            p.literal_sets = shared.automaton;
            p.literal_bits = shared.tables[table_no][i].bits;
            p.literal_word = shared.tables[table_no][i].word;
        }
    }
    // The runs of patterns screened through one word, each pattern pointing past its run.
    for (std::size_t i = patterns.size(); i-- > 0;) {
        const bool same_run = i + 1 < patterns.size() && patterns[i + 1].literal_sets &&
                              patterns[i + 1].literal_word == patterns[i].literal_word;
        patterns[i].next_other_word =
            static_cast<std::uint32_t>(same_run ? patterns[i + 1].next_other_word : i + 1);
        patterns[i].run_bits = patterns[i].literal_bits | (same_run ? patterns[i + 1].run_bits : 0);
    }
    index_literals(patterns,
                   table_no < shared.tables.size() ? std::span(shared.tables[table_no])
                                                   : std::span<const SharedLiterals::Slot>(),
                   table->index);
    if (together == SearchedTogether::Yes) {
        std::vector<std::string_view> expressions;
        for (const ProtoRegex& d : definitions) expressions.push_back(d.regex);
        table->set = platform::regex::AsciiSet::compile(expressions);
    }
    return patterns;
}

bool Pattern::literals_occur_in(std::string_view text) const {
    if (!literal_sets) return true;
    return (literal_sets->occurring_sets(text)[literal_word] & literal_bits) == literal_bits;
}

namespace matches {
namespace {

// Whether required literals can be trusted for `text`: not when it holds a character that
// case-insensitive matching folds onto an ASCII letter.
bool literals_usable(std::string_view text, const rules::InputTraits& traits) {
    return !traits.has_class(rules::NON_ASCII) || !platform::regex::folds_onto_ascii(text);
}

bool preconditions_hold(const Pattern& p, std::string_view input,
                        const rules::InputTraits& traits) {
    return input.size() >= p.min_len && p.gate.admits(traits);
}

}  // namespace

namespace {

// Whether the traits were read off `text` itself (not a longer text holding it).
bool describe_the_text(const rules::InputTraits& traits, std::string_view text) {
    return text.data() == traits.text.data() && text.size() == traits.text.size();
}

// Whether the traits already hold what `automaton` finds in `text`.
bool scanned_already(const WideLiteralSets& automaton, std::string_view text,
                     const rules::InputTraits& traits) {
    return traits.scanned_by == &automaton && describe_the_text(traits, text);
}

// What `automaton` finds in `text`: from the traits when they describe `text` (scanning it there
// on first need, so the rules running on one input share the pass), else a pass of its own.
const WideLiteralSets::Bits& scan(const WideLiteralSets& automaton, std::string_view text,
                                  const rules::InputTraits& traits, WideLiteralSets::Bits& own) {
    if (describe_the_text(traits, text)) {
        if (traits.scanned_by != &automaton) {
            traits.scanned = automaton.occurring_sets(text);
            traits.scanned_by = &automaton;
        }
        return traits.scanned;
    }
    own = automaton.occurring_sets(text);
    return own;
}

}  // namespace

namespace {

// Calls `each(i)` for every pattern i, in order, that passes its literals and pre-conditions on
// `input`: the ones left to search.
// The literals are looked for in `screened_text`: `input` itself, or a text holding it (which
// can only let more patterns through). Without `LengthToo`, the patterns' minimum lengths are
// left to the caller.
template <bool LengthToo = true, class Each>
void for_each_candidate(std::span<const Pattern> patterns, std::string_view input,
                        std::string_view screened_text, const rules::InputTraits& traits,
                        Each&& each) {
    // Whether the required literals may be trusted for this input: not when it holds a character
    // that case-insensitive matching folds onto an ASCII letter (the traits may describe a longer
    // input than this one, which only means looking).
    const bool usable = literals_usable(input, traits);
    const CandidateIndex* index =
        patterns.empty() || !patterns.front().table ? nullptr : &patterns.front().table->index;
    if (index != nullptr && index->indexes(patterns.data(), patterns.size())) {
        std::uint64_t passed =
            patterns.size() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << patterns.size()) - 1;
        if (usable && index->automaton != nullptr) {
            const CandidateIndex::QuickNone& quick = index->quick_none;
            // The quick none where the scan would be a pass of its own; where another rule has
            // scanned the text, its answer costs nothing.
            if (quick.ready && !scanned_already(*index->automaton, screened_text, traits) &&
                quick.turns_away(traits, screened_text)) {
                passed = index->unscreened;
            } else {
                WideLiteralSets::Bits own{};
                const WideLiteralSets::Bits& present =
                    scan(*index->automaton, screened_text, traits, own);
                // The patterns with some clause found, then those with all of them.
                std::uint64_t some = 0;
                for (const CandidateIndex::Word& w : index->words) {
                    for (std::uint64_t found = present[w.word] & w.bits; found != 0;
                         found &= found - 1) {
                        some |= w.with[static_cast<std::size_t>(std::countr_zero(found))];
                    }
                }
                passed = index->unscreened;
                for (; some != 0; some &= some - 1) {
                    const auto i = static_cast<std::size_t>(std::countr_zero(some));
                    if ((present[index->needs_word[i]] & index->needs[i]) == index->needs[i]) {
                        passed |= std::uint64_t{1} << i;
                    }
                }
            }
        }
        for (; passed != 0; passed &= passed - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(passed));
            const Pattern& candidate = patterns[i];
            if (LengthToo ? preconditions_hold(candidate, input, traits)
                          : candidate.gate.admits(traits)) {
                each(i);
            }
        }
        return;
    }
    const WideLiteralSets* screened = nullptr;  // the automaton whose answer `present` holds
    const WideLiteralSets::Bits* present = nullptr;
    WideLiteralSets::Bits own{};
    // Walked by pointer: an index would be multiplied by the size of a pattern at every step.
    const Pattern* const first = patterns.data();
    const Pattern* const last = first + patterns.size();
    for (const Pattern* p = first; p != last;) {
        if (usable && p->literal_sets) {
            if (p->literal_sets.get() != screened) {
                screened = p->literal_sets.get();
                present = &scan(*screened, screened_text, traits, own);
            }
            const std::uint64_t word = (*present)[p->literal_word];
            if ((word & p->run_bits) == 0) {  // no clause of the run: all of it turned away
                p = first + p->next_other_word;
                continue;
            }
            if ((word & p->literal_bits) != p->literal_bits) {
                ++p;
                continue;
            }
        }
        const Pattern& candidate = *p++;
        if (LengthToo ? preconditions_hold(candidate, input, traits)
                      : candidate.gate.admits(traits)) {
            each(static_cast<std::size_t>(&candidate - first));
        }
    }
}

}  // namespace

namespace {

// One search of `input`, told from the traits whether it is ASCII when they describe this very
// text. Kept out of line: inlined, it made the loop over the patterns slower for every input.
[[gnu::noinline]] bool search_input(const CompiledRegex& regex, std::string_view input,
                                    const rules::InputTraits& traits) {
    return regex.search(input, describe_the_text(traits, input)
                                   ? !traits.has_class(rules::NON_ASCII)
                                   : platform::utf8::is_ascii(input));
}

}  // namespace

std::optional<Findings> get_matches(std::span<const Pattern> patterns, std::string_view input,
                                    const rules::InputTraits& traits) {
    std::optional<Findings> findings;
    for_each_candidate(patterns, input, input, traits, [&](std::size_t i) {
        const Pattern& p = patterns[i];
        if (search_input(p.regex, input, traits)) {
            if (!findings) findings.emplace();
            findings->push_back(Finding{p.id, p.kind});
        }
    });
    return findings;
}

namespace {

// The findings of the patterns of `candidates` in `input`: one expression on its own, more in one
// pass of the table's set (one by one when the set cannot answer).
std::optional<Findings> search_candidates(std::span<const Pattern> patterns,
                                          std::uint64_t candidates, std::string_view input) {
    if (candidates == 0) return std::nullopt;
    std::uint64_t matched = 0;
    const bool ascii = platform::utf8::is_ascii(input);
    // One expression alone is searched on its own: its program is smaller than the set's.
    const PatternTable* table = patterns.front().table.get();
    const std::optional<std::uint64_t> together =
        (candidates & (candidates - 1)) != 0 && ascii && table != nullptr && table->set
            ? table->set->matching(input)
            : std::nullopt;
    if (together) {
        matched = *together & candidates;
    } else {
        for (std::uint64_t rest = candidates; rest != 0; rest &= rest - 1) {
            const auto i = static_cast<std::size_t>(std::countr_zero(rest));
            if (patterns[i].regex.search(input, ascii)) {
                matched |= std::uint64_t{1} << i;
            }
        }
    }
    if (matched == 0) return std::nullopt;
    Findings findings;
    findings.reserve(static_cast<std::size_t>(std::popcount(matched)));
    for (std::uint64_t rest = matched; rest != 0; rest &= rest - 1) {
        const Pattern& p = patterns[static_cast<std::size_t>(std::countr_zero(rest))];
        findings.push_back(Finding{p.id, p.kind});
    }
    return findings;
}

}  // namespace

std::optional<std::uint64_t> candidates_within(std::span<const Pattern> patterns,
                                               std::string_view text,
                                               const rules::InputTraits& traits) {
    if (patterns.empty() || patterns.size() > 64) return std::nullopt;
    std::uint64_t candidates = 0;
    for_each_candidate<false>(patterns, text, text, traits,
                              [&](std::size_t i) { candidates |= std::uint64_t{1} << i; });
    return candidates;
}

std::optional<Findings> get_matches_of(std::span<const Pattern> patterns, std::uint64_t candidates,
                                       std::string_view piece) {
    for (std::uint64_t rest = candidates; rest != 0; rest &= rest - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(rest));
        if (piece.size() < patterns[i].min_len) candidates &= ~(std::uint64_t{1} << i);
    }
    return search_candidates(patterns, candidates, piece);
}

std::optional<Findings> get_matches_together(std::span<const Pattern> patterns,
                                             std::string_view input,
                                             const rules::InputTraits& traits) {
    if (patterns.empty() || patterns.size() > 64) return get_matches(patterns, input, traits);
    std::uint64_t candidates = 0;
    for_each_candidate(patterns, input, input, traits,
                       [&](std::size_t i) { candidates |= std::uint64_t{1} << i; });
    return search_candidates(patterns, candidates, input);
}

std::uint64_t may_match_pieces(std::span<const Pattern> patterns, std::uint64_t candidates) {
    for (std::uint64_t rest = candidates; rest != 0; rest &= rest - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(rest));
        if (patterns[i].only_within) candidates &= ~(std::uint64_t{1} << i);
    }
    return candidates;
}

bool may_match_within(std::span<const Pattern> patterns, std::string_view text,
                      const rules::InputTraits& traits) {
    const WideLiteralSets* screened = nullptr;
    const WideLiteralSets::Bits* present = nullptr;
    WideLiteralSets::Bits own{};
    for (std::size_t i = 0; i < patterns.size();) {
        const Pattern& p = patterns[i];
        if (!p.literal_sets) return true;
        if (p.literal_sets.get() != screened) {
            screened = p.literal_sets.get();
            present = &scan(*screened, text, traits, own);
        }
        const std::uint64_t word = (*present)[p.literal_word];
        if ((word & p.literal_bits) == p.literal_bits) return true;
        i = (word & p.run_bits) == 0 ? p.next_other_word : i + 1;
    }
    return patterns.empty() ? false : !literals_usable(text, traits);
}

}  // namespace matches
}  // namespace vorelin::evaluation::match_engine
