#include "core/evaluation/rules/bot_blocker.hpp"

#include <array>
#include <exception>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace vorelin::evaluation::rules::bot_blocker {

using namespace agent_config::definitions;

namespace {

// A row whose id is its own pattern.
constexpr BotSignature row(std::string_view id) {
    return BotSignature{id, id, 3};
}

// Rows 29 to 43 repeat rows 10 to 26 (without "ZmEu" and the address row). The repetition is
// kept: a repeated pattern reports the id of its first row, so it changes no result.
constexpr auto kRows = std::to_array<BotSignature>({
    row("NESSUS"),
    row("Sucuri"),
    row("masscan/1"),
    row("Acunetix"),
    row("Nikto"),
    row("heritrix"),
    BotSignature{"MJ12bot-1", "mj12bot", 3},
    BotSignature{"MJ12bot-2", "MJ12bot", 3},
    BotSignature{"MJ12bot-3", "MJ12BOT", 3},
    row("Download Devil"),
    row("Download Wonder"),
    row("LinkextractorPro"),
    row("Xenu"),
    row("ZmEu"),
    row("BlackWidow"),
    row("craftbot@yahoo.com"),
    row("ChinaClaw"),
    row("Custo"),
    row("DISCo"),
    row("Download Demon"),
    row("eCatch"),
    row("EirGrabber"),
    row("EmailSiphon"),
    row("EmailWolf"),
    row("Express WebPictures"),
    row("Extractor"),
    row("ScanAlert"),
    row("CrowdStrike"),
    row("Download Devil"),
    row("Download Wonder"),
    row("LinkextractorPro"),
    row("Xenu"),
    row("BlackWidow"),
    row("ChinaClaw"),
    row("Custo"),
    row("DISCo"),
    row("Download Demon"),
    row("eCatch"),
    row("EirGrabber"),
    row("EmailSiphon"),
    row("EmailWolf"),
    row("Express WebPictures"),
    row("Extractor"),
    row("EyeNetIE"),
    row("FlashGet"),
    row("GetRight"),
    row("GetWeb!"),
    row("Go!Zilla"),
    row("Go-Ahead-Got-It"),
    row("GrabNet"),
    row("Grafula"),
    row("HMView"),
    row("HTTrack"),
    row("Image Stripper"),
    row("Image Sucker"),
    row("Indy Library"),
    row("InterGET"),
    row("Internet Ninja"),
    row("JetCar"),
    row("JOC Web Spider"),
    row("larbin"),
    row("libghttp"),
    row("LeechFTP"),
    row("Mass Downloader"),
    row("MIDown tool"),
    row("Missigua"),
    row("Mister PiX"),
    row("Navroad"),
    row("NearSite"),
    row("NetAnts"),
    row("NetSpider"),
    row("Net Vampire"),
    row("NetZIP"),
    row("Octopus"),
    row("Offline Explorer"),
    row("Offline Navigator"),
    row("PageGrabber"),
    row("Papa Foto"),
    row("pavuk"),
    row("pcBrowser"),
    row("RealDownload"),
    row("ReGet"),
    row("SiteSnagger"),
    row("SmartDownload"),
    row("SuperBot"),
    row("SuperHTTP"),
    row("Surfbot"),
    row("tAkeOut"),
    row("Teleport Pro"),
    row("VoidEYE"),
    row("Web Image Collector"),
    row("Web Sucker"),
    row("WebAuto"),
    row("WebCopier"),
    row("WebFetch"),
    row("WebGo IS"),
    row("WebLeacher"),
    row("WebReaper"),
    row("WebSauger"),
    row("Website eXtractor"),
    row("Website Quester"),
    row("WebStripper"),
    row("WebWhacker"),
    row("WebZIP"),
    row("Widow"),
    row("WWWOFFLE"),
    row("Xaldon WebSpider"),
    row("Zeus"),
});
static_assert(kRows.size() == BOT_SIGNATURE_COUNT);
}  // namespace

const std::array<BotSignature, BOT_SIGNATURE_COUNT> BOT_SIGNATURES = kRows;

namespace {

std::array<std::string_view, BOT_SIGNATURE_COUNT> signature_patterns() {
    std::array<std::string_view, BOT_SIGNATURE_COUNT> patterns{};
    for (std::size_t i = 0; i < BOT_SIGNATURE_COUNT; ++i) patterns[i] = BOT_SIGNATURES[i].pattern;
    return patterns;
}

platform::aho_corasick::AhoCorasick build_automaton() {
    const auto patterns = signature_patterns();
    try {
        // Standard semantics: an occurrence is reported when its last byte is read, the longest
        // pattern ending there wins ("BlackWidow" over "Widow"), the earliest row among equals.
        return platform::aho_corasick::AhoCorasick(std::span<const std::string_view>(patterns),
                                                   platform::aho_corasick::MatchKind::Standard,
                                                   /*ascii_case_insensitive=*/false);
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        fail(std::string("the bot signature automaton could not be built: ") + e.what());
    }
}

}  // namespace

BotBlockerTable::BotBlockerTable() : automaton_(build_automaton()) {}

std::optional<match_engine::Findings> BotBlockerTable::find(std::string_view value) const {
    std::optional<match_engine::Findings> findings;
    automaton_.for_each_match(value, [&findings](const platform::aho_corasick::Match& m) {
        const BotSignature& signature = BOT_SIGNATURES[m.pattern];
        if (!findings) findings.emplace();
        findings->push_back(match_engine::Finding{signature.id, signature.kind});
        return true;
    });
    return findings;
}

RuleConfig BotBlocker::init() const {
    return BotBlockerConfig{std::make_shared<const BotBlockerTable>()};
}

bool BotBlocker::applies_to_input_type(InputType type) const {
    // Bit t set: the rule looks at inputs of type t.
    constexpr std::uint32_t kTypes = 0x10;
    return ((kTypes >> static_cast<unsigned>(type)) & 1u) != 0;
}

std::optional<match_engine::Findings> check_for_bot(const RuleConfig& slot,
                                                    std::string_view value) {
    const BotBlockerConfig& config = expect_config<BotBlockerConfig>(slot);
    VORELIN_ASSERT(config.table != nullptr, "config.table.is_some()");
    return config.table->find(value);
}

}  // namespace vorelin::evaluation::rules::bot_blocker
