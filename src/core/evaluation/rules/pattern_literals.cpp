/*
 * Gathers five rule pattern tables into one literal set on first use, then compiles a rule's
 * definitions against the entry that its Table value indexes in that set.
 */
#include "core/evaluation/rules/pattern_literals.hpp"

#include "core/error.hpp"
#include "core/evaluation/rules/cmd_injection/cmd_injection.hpp"
#include "core/evaluation/rules/mongo.hpp"
#include "core/evaluation/rules/path_traversal/path_traversal.hpp"
#include "core/evaluation/rules/sql_injection/sql_injection.hpp"
#include "core/evaluation/rules/ssjs_injection.hpp"

namespace vorelin::evaluation::rules::pattern_literals {

using match_engine::ProtoRegex;

const match_engine::SharedLiterals& shared() {
    // Concurrent first calls are safe: the language runs this initialiser once while other callers
    // wait.
    static const match_engine::SharedLiterals SHARED = [] {
        // This table arrives as a vector by value, so a local keeps it alive; a span over the
        // temporary would dangle before of() reads it.
        const std::vector<ProtoRegex> sql = sql_injection::pattern_definitions();
        // In the order of Table.
        const std::span<const ProtoRegex> tables[] = {
            path_traversal::pattern_definitions(), sql, cmd_injection::pattern_definitions(),
            mongo::pattern_definitions(), ssjs_injection::pattern_definitions()};
        return match_engine::SharedLiterals::of(tables);
    }();
    return SHARED;
}

std::vector<match_engine::Pattern> compile(std::span<const ProtoRegex> definitions, Table table,
                                           match_engine::SearchedTogether together) {
    const auto index = static_cast<std::size_t>(table);
    const match_engine::SharedLiterals& literals = shared();
    // The index is tested first because it then subscripts tables. Mongo, for example, is index 3
    // with two definitions, so tables[3] must have size 2. Only counts are compared, not the
    // patterns themselves.
    if (index >= literals.tables.size() || literals.tables[index].size() != definitions.size()) {
        fail("pattern table " + std::to_string(index) + " is not the one of the shared literals");
    }
    return match_engine::convert_proto_regexes(definitions, literals, index, together);
}

}  // namespace vorelin::evaluation::rules::pattern_literals
